// The script conversion (OpenCC's tables), the sentences read aloud, the
// word filter in either script and the reader's voice and script settings.
#include "base/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/sentences.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/chapter_page.h"
#include "temp_dir.h"

namespace qb {
namespace {

struct ConversionCase {
  const char* name;
  Script to;
  const char* from;
  const char* expected;
};

class ScriptConversion : public ::testing::TestWithParam<ConversionCase> {};

// The same case goes through both entry points: straight as UTF-8, and encoded to GBK, converted
// and decoded again. A character that the GBK helpers cannot carry would fail the second check
// even if the conversion itself is right.
TEST_P(ScriptConversion, ConvertsUtf8AndGbkAlike) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(ConvertScript(c.from, c.to), c.expected);
  EXPECT_EQ(GbkToUtf8(ConvertScriptGbk(Gbk(c.from), c.to)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ScriptConversion,
    ::testing::Values(ConversionCase{"SimplifiedToTraditional", Script::Traditional, "他们说这里的头发很长。",
                                     "他們說這裏的頭髮很長。"},
                      ConversionCase{"TraditionalToSimplified", Script::Simplified, "他們說這裏的頭髮很長。",
                                     "他们说这里的头发很长。"},
                      // Taiwan's words, not only its characters (the phrase tables).
                      ConversionCase{"TaiwanTakesItsWords", Script::Taiwan, "鼠标和软件", "滑鼠和軟體"},
                      ConversionCase{"HongKongVariants", Script::HongKong, "里面", "裏面"},
                      ConversionCase{"OriginalIsUntouched", Script::Original, "他们說", "他们說"},
                      ConversionCase{"MarkupAndLatinStay", Script::Traditional, "<br>第1章 们abc", "<br>第1章 們abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptConversion, ALongTextConvertsInHalvesAsAWhole) {
  // Long enough to be converted in two halves at once: nothing is lost or
  // doubled at the cut, and no phrase is cut (头发 → 頭髮, not 頭發).
  for (const char* separator : {"\n", "<br>", ""}) {
    // The paragraph holds phrases whose conversion depends on neighbouring characters (头发, 软件,
    // 鼠标), so a cut inside one of them would show. With the empty separator only the punctuation
    // is left as a place to cut.
    const std::string paragraph = std::string("他们说这里的头发很长，软件和鼠标。") + separator;
    std::string text, expected;
    // One paragraph converted alone is the yardstick. It ends in a full stop, so repeating its
    // result must equal converting the repeated text.
    const std::string one = ConvertScript(paragraph, Script::Taiwan);
    // Both strings grow by whole paragraphs until the source reaches 65536 bytes. With the empty
    // separator a paragraph is 17 characters of 3 bytes, 51 in all, so the loop stops after 1286
    // copies at 65586 bytes.
    while (text.size() < 64 * 1024) {
      text += paragraph;
      expected += one;
    }
    EXPECT_EQ(ConvertScript(text, Script::Taiwan), expected) << "separator \"" << separator << "\"";
  }
}

TEST(ScriptConversionGbk, BytesThatAreNoCharacterStayAsTheyWere) {
  // A byte that starts no character in the middle, and a broken character at the end.
  const std::string text = Gbk("们") + "\xFF" + Gbk("说") + "\xB0";
  // The character after 0xFF must still be converted, so the converter has to pick up again right
  // behind a bad byte. The final 0xB0 could begin a two-byte character but has no second byte, and
  // must be neither dropped nor replaced.
  EXPECT_EQ(ConvertScriptGbk(text, Script::Traditional), Gbk("們") + "\xFF" + Gbk("說") + "\xB0");
}

TEST(ScriptConversionGbk, CharactersBeyondGbkKeepTheirFourBytes) {
  // U+2000B is a GB18030 four-byte character: it survives the round trip.
  const std::string fourBytes = "\x95\x32\x82\x36";
  const std::string text = Gbk("们") + fourBytes;
  // The converted 們 in front proves that the text went through the tables, so the four bytes did
  // not survive merely because the whole input was handed back.
  EXPECT_EQ(ConvertScriptGbk(text, Script::Traditional), Gbk("們") + fourBytes);
}

// The two results are compared with each other, not with a fixed text, so this test does not
// settle which script folding leads to. The next one does: it expects simplified characters.
TEST(ScriptFolding, EitherScriptFoldsAlike) {
  EXPECT_EQ(FoldScript("頭髮"), FoldScript("头发"));
  EXPECT_EQ(FoldScriptGbk(Gbk("這裏")), FoldScriptGbk(Gbk("这里")));
}

TEST(ScriptFolding, CharacterByCharacterKeepsLengthAndBoundaries) {
  const struct {
    const char* traditional;
    const char* simplified;
  } pairs[] = {{"頭髮們說這裏", "头发们说这里"}, {"abc 書友 123", "abc 书友 123"}, {"已是简体", "已是简体"}};
  for (const auto& p : pairs) {
    const std::string folded = FoldScriptGbkChars(Gbk(p.traditional));
    // Equal sizes matter to a caller that searches the folded text and then uses the offset in the
    // original. The six characters 頭髮們說這裏 take 12 bytes before and after.
    EXPECT_EQ(folded.size(), Gbk(p.traditional).size());
    EXPECT_EQ(GbkToUtf8(folded), p.simplified) << p.traditional;
  }
  // Bytes that are no character and four-byte characters stay as they were.
  const std::string odd = "\xFF" + Gbk("們") + "\x95\x32\x82\x36" + "\xB0";
  // Of the 8 bytes only the two of 們 may change. The four-byte character has to be stepped over as
  // one unit, or its bytes would be taken for other characters.
  EXPECT_EQ(FoldScriptGbkChars(odd), "\xFF" + Gbk("们") + "\x95\x32\x82\x36" + "\xB0");
}

TEST(ScriptCodes, ParseAndNameEachOther) {
  // The code of each script must parse back to that script, so a new value needs its entry in both
  // directions as well as a place in this list.
  for (const Script s : {Script::Original, Script::Simplified, Script::Traditional, Script::Taiwan, Script::HongKong}) {
    EXPECT_EQ(ParseScript(ScriptCode(s)), s);
    EXPECT_TRUE(ScriptAvailable(s));
  }
  // An unknown code gives an empty result, not a fallback to Script::Original, so the caller can
  // tell a wrong value from a chosen one. Upper case is unknown too.
  for (const char* bad : {"", "T", "zh-tw", "traditional"}) EXPECT_FALSE(ParseScript(bad)) << bad;
}

// --- the word filter in either script ------------------------------------------

struct FilterCase {
  const char* name;
  const char* phrase;
  const char* text;
  const char* expected;
};

class FilterInAnyScript : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterInAnyScript, RemovesThePhraseWhateverItsScript) {
  const FilterCase& c = GetParam();
  std::string text = Gbk(c.text);
  // The text is edited in place, and what surrounds the match keeps its own script. In the first
  // case the simplified phrase removes 書友發佈 while 後文 stays traditional, so a folded copy can serve
  // to find the phrase but not as the result.
  RemoveWordInAnyScript(text, Gbk(c.phrase));
  EXPECT_EQ(GbkToUtf8(text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterInAnyScript,
    ::testing::Values(FilterCase{"SimplifiedPhraseTraditionalText", "书友发布", "前文書友發佈後文", "前文後文"},
                      FilterCase{"TraditionalPhraseSimplifiedText", "書友", "前文书友后文", "前文后文"},
                      FilterCase{"BothScriptsInOneText", "书友", "书友甲書友乙", "甲乙"},
                      FilterCase{"NoOccurrenceLeavesTheText", "书友", "别的话", "别的话"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- sentences ------------------------------------------------------------------

struct SentenceCase {
  const char* name;
  const char* text;
  std::vector<std::string> sentences;
};

class Sentences : public ::testing::TestWithParam<SentenceCase> {};

// The literals reach UTF-16 by way of GBK, so a sentence case can only use characters that the GBK
// helpers can carry.
std::u16string U16(const std::string& utf8) { return GbkToUtf16(Gbk(utf8)); }

TEST_P(Sentences, SplitWhereAReaderPauses) {
  const SentenceCase& c = GetParam();
  const std::u16string text = U16(c.text);
  std::vector<std::string> got;
  // A span counts UTF-16 units, so it must be cut from the UTF-16 text. The same numbers applied
  // to the UTF-8 literal would land inside characters.
  for (const SentenceSpan& s : SplitSentences(text))
    got.push_back(GbkToUtf8(Utf16ToGbk(std::u16string_view(text).substr(s.at, s.length))));
  EXPECT_EQ(got, c.sentences);
}

// The cases fix what belongs to a sentence: a run of end marks stays together (？！), closing quotes
// go with the words before them, and a line break ends a sentence that has no mark. Marks without
// words start no sentence of their own, so ……。 joins 好。 and a line of dashes yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sentences,
    ::testing::Values(
        SentenceCase{"EndMarks", "天亮了。你好吗？快走！", {"天亮了。", "你好吗？", "快走！"}},
        SentenceCase{"ClosingQuotesGoWithTheSentence",
                     "他说：“走吧。”她笑了。「好！」",
                     {"他说：“走吧。”", "她笑了。", "「好！」"}},
        SentenceCase{
            "EllipsisAndRunsOfMarks", "他想……算了。真的吗？！不……", {"他想……", "算了。", "真的吗？！", "不……"}},
        SentenceCase{"LineBreaksEndSentencesAndIndentGoes",
                     "　　第一段没有句号\n　　第二段。\n\n",
                     {"第一段没有句号", "第二段。"}},
        SentenceCase{"PunctuationAloneIsNoSentence", "好。……。\n——\n", {"好。……。"}},
        SentenceCase{"LatinMarks", "Hello there! Is it... fine? Yes.", {"Hello there!", "Is it...", "fine?", "Yes."}},
        SentenceCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentenceSpans, OffsetsPointIntoTheText) {
  const std::u16string text = U16("　　甲。乙！");
  // The two wide blanks fill units 0 and 1 and belong to no span. 甲。 therefore starts at 2 and 乙！
  // at 4, each two units long with its mark.
  EXPECT_EQ(SplitSentences(text), (std::vector<SentenceSpan>{{2, 2}, {4, 2}}));
}

// --- the reader's voice and script settings ----------------------------------------

struct VoiceCase {
  const char* name;
  const char* settings;
  int rate, pitch;
  bool next;
  const char* script;
};

class VoiceOptions : public ::testing::TestWithParam<VoiceCase> {};

// The text passes through ParseSettings first and ReadVoiceOptions second, so a case covers both
// the reading of the lines and the meaning given to the values.
TEST_P(VoiceOptions, ReadFromTheSettingsText) {
  const VoiceCase& c = GetParam();
  const ReaderVoiceOptions o = ReadVoiceOptions(ParseSettings(c.settings));
  EXPECT_EQ(o.rate, c.rate);
  EXPECT_EQ(o.pitch, c.pitch);
  EXPECT_EQ(o.nextChapter, c.next);
  EXPECT_EQ(o.script, c.script);
}

// A number out of range is held to the nearest limit (500 gives 100, -1000 gives -100), whereas a
// value that is no number gives the default 0. An unknown word after speech.after-chapter leaves
// nextChapter true.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceOptions,
    ::testing::Values(VoiceCase{"Defaults", "", 0, 0, true, "original"},
                      VoiceCase{"Given",
                                "speech.rate=-30\nspeech.pitch=+40\nspeech.after-chapter=stop\nreader.script=tw", -30,
                                40, false, "tw"},
                      VoiceCase{"HeldToTheRange", "speech.rate=500\nspeech.pitch=-1000", 100, -100, true, "original"},
                      VoiceCase{"NonsenseKeepsDefaults",
                                "speech.rate=fast\nspeech.after-chapter=maybe\nreader.script=x", 0, 0, true,
                                "original"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveSettingValue, TakesTheCommentedLineAndKeepsTheRest) {
  test::TempDir dir;
  // The file name is appended directly to this string, so it has to end in a path separator.
  const std::string setDir = dir.gbk();
  // The start is the default template, in which the keys stand as commented lines. That is the
  // state in which a save has a line to take over.
  ASSERT_TRUE(WriteFileAtomic(RealPath(setDir + "settings.ini"), DefaultSettingsText()));
  ASSERT_TRUE(SaveSettingValue(setDir, "speech.rate", "60"));
  ASSERT_TRUE(SaveSettingValue(setDir, "speech.rate", "-30"));  // again: the same line
  ASSERT_TRUE(SaveSettingValue(setDir, "reader.script", "t"));
  const std::string text = *ReadFileBytes(RealPath(setDir + "settings.ini"));
  // The commented line must be gone, not merely joined by a second line with the value.
  EXPECT_EQ(text.find("#speech.rate"), std::string::npos);
  // The newlines on both sides tie the match to a whole line, so a commented line or a longer
  // value would not pass.
  EXPECT_NE(text.find("\nspeech.rate=-30\n"), std::string::npos);
  EXPECT_EQ(text.find("speech.rate=60"), std::string::npos);
  EXPECT_NE(text.find("#site1.base=http://book.duowan.com\n"), std::string::npos);
  // The values are in the reader's section, read back as written.
  EXPECT_LT(text.find("[reader]"), text.find("speech.rate=-30"));
  const ReaderVoiceOptions o = ReadVoiceOptions(ParseSettings(text));
  EXPECT_EQ(o.rate, -30);
  EXPECT_EQ(o.script, "t");
}

TEST(SaveSettingValue, AddsItsSectionToAnOldFile) {
  test::TempDir dir;
  const std::string setDir = dir.gbk();
  ASSERT_TRUE(WriteFileAtomic(RealPath(setDir + "settings.ini"), "site2.base=http://127.0.0.1:1\n"));
  ASSERT_TRUE(SaveSettingValue(setDir, "speech.pitch", "40"));
  // The whole file is compared: the old line stays first, and the missing section is added behind
  // it together with the value.
  EXPECT_EQ(*ReadFileBytes(RealPath(setDir + "settings.ini")),
            "site2.base=http://127.0.0.1:1\n[reader]\nspeech.pitch=40\n");
  ASSERT_TRUE(SaveSettingValue(setDir, "speech.rate", "30"));
  // The section now exists, so the second key goes below the first one and no second [reader]
  // heading appears.
  EXPECT_EQ(*ReadFileBytes(RealPath(setDir + "settings.ini")),
            "site2.base=http://127.0.0.1:1\n[reader]\nspeech.pitch=40\nspeech.rate=30\n");
}

}  // namespace
}  // namespace qb
