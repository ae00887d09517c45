/*
 * Computes the books of the sample sites from a site code and an index, storing no books, only
 * word pools and category tables. BookAt is the centre: it spreads the index over the name pools
 * and takes author, people, place and length from one hash. Titles, texts, intros, dates and
 * clicks are then hashed from the Book's storySite and storyIndex, so a book shared by two sites
 * reads the same on both. Besides the arguments, only an environment variable changes a result, by
 * lengthening books. Reordering or resizing a pool renames or rewrites existing books.
 */
#include "demo/demo_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "demo/demo_story.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace qb::demo {
namespace {

// splitmix64 over the arguments: the one source of variation.
uint64_t Mix(uint64_t x) {
  // Unsigned overflow wraps by definition and is wanted here: the steps carry each input bit
  // through the whole word, so neighbouring indexes give unrelated values.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// Each argument is folded into the mix of those before it, so their order counts; those left out
// are 0. Callers label the purpose in the third or fourth argument (3 intro, 4 date, 5 clicks; a
// chapter with 1 for its title, 2 for its text), which keeps the draws apart.
uint64_t Hash(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d); }

template <size_t N>
std::string_view Pick(const std::array<std::string_view, N>& pool, uint64_t h) {
  return pool[h % N];
}

// Book names: an optional lead-in, then two words. 15 x 30 x 30 names.
constexpr std::array<std::string_view, 15> kLead = {"",     "",     "",     "",     "",     "",     "我的", "重返",
                                                    "那年", "又见", "梦回", "走过", "再见", "遇见", "听说"};
constexpr std::array<std::string_view, 30> kFirst = {"青灯", "长街", "夜雨", "山河", "白鹭", "孤城", "烟波", "春水",
                                                     "落霞", "北窗", "旧梦", "星河", "竹影", "秋声", "雪岭", "江南",
                                                     "桃花", "明月", "西风", "渡口", "风铃", "半山", "晚晴", "故园",
                                                     "流云", "灯火", "松间", "远帆", "归雁", "深巷"};
constexpr std::array<std::string_view, 30> kSecond = {"听雨", "行记", "客栈", "笔记", "旧事", "长歌", "书简", "少年",
                                                      "人家", "往事", "遗梦", "归途", "一梦", "传奇", "浮生", "小札",
                                                      "来信", "别传", "清欢", "无恙", "如故", "拾遗", "纪事", "辞",
                                                      "谣",   "录",   "志",   "吟",   "曲",   "赋"};
// BookAt steps through this many names by 7919, so a new size must not be a multiple of 7919 nor
// fall below the 12,345 books of site 3, or names repeat.
constexpr size_t kNameCount = kLead.size() * kFirst.size() * kSecond.size();  // 13,500

constexpr std::array<std::string_view, 20> kSurname = {"林", "沈", "苏", "顾", "陆", "叶", "许", "程", "江", "温",
                                                       "白", "韩", "杜", "方", "秦", "周", "宋", "唐", "谢", "孟"};
constexpr std::array<std::string_view, 20> kPenName = {"晚舟", "听澜", "不言", "青衫", "小楼", "一苇", "半夏",
                                                       "知秋", "南枝", "拾光", "清和", "远山", "如晦", "星野",
                                                       "未眠", "若水", "长安", "浅草", "寒烟", "归鸿"};
constexpr std::array<std::string_view, 16> kHero = {"沈青禾", "陆远", "苏晚",   "顾长风", "林知夏", "秦默",
                                                    "叶听雨", "周砚", "许南星", "程一舟", "江小满", "温如故",
                                                    "白露",   "韩松", "杜若",   "方寸"};
constexpr std::array<std::string_view, 10> kPlace = {"落霞镇", "青石巷", "北山书院", "临江城", "听雨楼",
                                                     "白鹭渡", "云栖寺", "南门旧城", "枫林驿", "望海崖"};

constexpr std::array<std::string_view, 30> kChapterName = {
    "雨夜来客", "一封旧信", "山神庙", "渡口", "月下行舟", "面馆", "残桥", "书院钟声", "白鹭", "集市",
    "无名之书", "竹林夜雾", "归途",   "灯火", "故人",     "河堤", "桂花", "远行",     "石子", "风起",
    "旧地图",   "初雪",     "长夜",   "晨光", "离别",     "重逢", "小镇", "山路",     "迷雾", "壁画"};

constexpr std::array<std::string_view, 8> kIntro = {
    "一个在{P}长大的年轻人，带着一封来历不明的信，踏上了寻找答案的路。",
    "山川湖海之间，{A}遇见了许多人，也渐渐看清了自己。",
    "这是一个关于离别与重逢的故事，平淡，却温暖。",
    "{A}从未想过，一张旧地图会把自己带回少年时最想逃离的地方。",
    "雨夜、渡口、旧书摊，每一处都藏着一段往事。",
    "当所有人都劝{A}回头时，{A}选择了继续往前走。",
    "谨以此书，写给每一个曾经离开故乡的人。",
    "书院、河堤与桂花香里，{A}和{B}慢慢长大。",
};

// {A} gives the hero, {B} the companion and any other single-byte key the place. A brace without
// its partner two bytes on is copied as it is; the UTF-8 bytes of Chinese text never equal '{'.
std::string Fill(std::string_view text, const Book& book) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
      const char key = text[i + 1];
      out += key == 'A' ? book.hero : key == 'B' ? book.companion : book.place;
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct SiteShape {
  // Number of the book at index 0. Sites 1 and 3 both begin at 1001, so a number names a book only
  // together with its site.
  int firstNumber;
  int salt;  // so that each site names its books differently
};
SiteShape Shape(int site) {
  switch (site) {
    case 1:
      return {1001, 11};
    case 2:
      return {20001, 4111};
    case 3:
      return {1001, 8123};
    case 5:
      return {5001, 15331};
    case 6:
      return {60001, 21011};
    default:
      return {30001, 12007};
  }
}

std::vector<Category> MakeCategories(int site) {
  std::vector<Category> cats;
  auto add = [&](int id, std::string_view name, int count, std::string_view group = {}, std::string_view folder = {}) {
    Category c;
    c.id = id;
    c.name = name;
    c.group = group;
    c.folder = folder;
    // The ranges lie end to end: each category starts where the last one stopped, for example at
    // 0, 24 and 67 on site 2 (24 and 43 books). Changing one count therefore moves the start of
    // every later category.
    c.first = cats.empty() ? 0 : cats.back().first + cats.back().count;
    c.count = count;
    cats.push_back(std::move(c));
  };
  switch (site) {
    case 1: {
      constexpr std::array<std::string_view, 6> names = {"玄幻奇幻", "武侠仙侠", "都市生活",
                                                         "历史军事", "科幻悬疑", "青春校园"};
      for (int k = 0; k < 6; ++k) add(k + 1, names[k], 40);
      break;
    }
    case 2: {
      constexpr std::array<std::string_view, 11> names = {"玄幻奇幻", "武侠仙侠", "都市言情", "历史军事",
                                                          "科幻灵异", "网游竞技", "青春校园", "悬疑推理",
                                                          "古代言情", "散文随笔", "精品完本"};
      // 24 to 214 books: 2 to 11 list pages of 20.
      for (int k = 0; k < 11; ++k) add(k + 1, names[k], 24 + 19 * k);
      break;
    }
    case 4: {
      struct Row {
        int id;
        std::string_view name, group, folder;
      };
      // Rows of one group must stay together, since FeikuCategoryPage opens a new heading whenever
      // the group changes.
      constexpr std::array<Row, 13> rows = {{
          {1, "玄幻奇幻", "网络原创", "xuanhuan"},
          {2, "武侠仙侠", "网络原创", "wuxia"},
          {3, "都市言情", "网络原创", "dushi"},
          {4, "历史军事", "网络原创", "lishi"},
          {5, "科幻灵异", "网络原创", "kehuan"},
          {6, "网游竞技", "网络原创", "wangyou"},
          {21, "古风小说", "经典文学", "gufeng"},
          {22, "现代小说", "经典文学", "xiandai"},
          {23, "诗词散文", "经典文学", "shici"},
          {24, "寓言童话", "经典文学", "tonghua"},
          {31, "养生保健", "生活科教", "yangsheng"},
          {32, "科普知识", "生活科教", "kepu"},
          {33, "励志成长", "生活科教", "lizhi"},
      }};
      for (size_t k = 0; k < rows.size(); ++k) {
        add(rows[k].id, rows[k].name, 35 + 11 * static_cast<int>(k), rows[k].group, rows[k].folder);
      }
      break;
    }
    case 5: {
      // 30 to 75 books: 2 to 4 list pages of 20.
      constexpr std::array<std::string_view, 6> names = {"玄幻奇幻", "仙侠修真", "都市青春",
                                                         "历史架空", "悬疑灵异", "科幻未来"};
      for (int k = 0; k < 6; ++k) add(k + 1, names[k], 30 + 9 * k);
      break;
    }
    case 6: {
      // 25 to 70 books: 2 to 5 list pages of 15.
      constexpr std::array<std::string_view, 4> names = {"古典仙侠", "江湖武侠", "烟火人间", "山野志怪"};
      for (int k = 0; k < 4; ++k) add(k + 1, names[k], 25 + 15 * k);
      break;
    }
    default:
      break;
  }
  return cats;
}

}  // namespace

// Built once on first use and kept, so references and pointers into it stay valid until the
// program ends. Site 3 and codes outside 1 to 6 get an empty list.
const std::vector<Category>& Categories(int site) {
  static const std::array<std::vector<Category>, 7> all = {
      {{}, MakeCategories(1), MakeCategories(2), {}, MakeCategories(4), MakeCategories(5), MakeCategories(6)}};
  return site >= 1 && site <= 6 ? all[site] : all[0];
}

int BookCount(int site) {
  if (site == 3) return 12345;
  const auto& cats = Categories(site);
  return cats.empty() ? 0 : cats.back().first + cats.back().count;
}

// An entry for this very book wins wherever it stands; otherwise the bare number counts. With
// "3,5:5312=2" book 5312 of site 5 gets 2 and all other books get 3.
int ExtraChapters(int site, int number) {
  // Read at every call, so that a test can add chapters to a running server.
  const char* value = std::getenv("QUILLBAY_DEMO_EXTRA_CHAPTERS");
  if (!value || !*value) return 0;
  const std::string_view text(value);
  const auto number_of = [](std::string_view t) {
    int n = 0;
    // Six digits at most keep n within an int; -1 marks text that is no number.
    if (t.empty() || t.size() > 6) return -1;
    for (const char c : t) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  int all = 0;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view item = text.substr(from, comma - from);
    from = comma + 1;
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      all = std::max(number_of(item), 0);
      continue;
    }
    const size_t eq = item.find('=', colon);
    if (eq == std::string_view::npos) continue;
    if (number_of(item.substr(0, colon)) == site && number_of(item.substr(colon + 1, eq - colon - 1)) == number)
      return std::max(number_of(item.substr(eq + 1)), 0);
  }
  return all;
}

const std::vector<SharedBook>& SharedBooks() {
  // The last books of 听雨文库's 山野志怪 and of 墨香书院's 科幻未来: no test pins them.
  static const std::vector<SharedBook> shared = {{186, 311}, {187, 312}, {188, 313}};
  return shared;
}

// With 12 chapters the faulty copy lists 1 to 4, 6 to 8, 10, 11, 12 and 12 again. Other books get
// each chapter once.
std::vector<int> ListedChapters(const Book& book) {
  std::vector<int> listed;
  const bool faulty = book.site == 6 && book.index == kGapBookTingyuIndex;
  for (int ch = 1; ch <= book.chapters; ++ch) {
    if (faulty && std::find(std::begin(kGapChapters), std::end(kGapChapters), ch) != std::end(kGapChapters)) continue;
    listed.push_back(ch);
    if (faulty && ch == kTwiceChapter) listed.push_back(ch);
  }
  return listed;
}

// The index must lie in 0 to BookCount(site) - 1; it is not checked here, BookByNumber does that.
Book BookAt(int site, int index) {
  if (site == 6) {
    for (const SharedBook& s : SharedBooks()) {
      if (s.tingyuIndex != index) continue;
      // The copy keeps the other site's name, people and story fields, so titles and texts agree.
      // The call goes to site 5, so it does not come back into this branch.
      Book b = BookAt(5, s.moxiangIndex);
      // b.number is still the number on site 5 here, so its extra chapters go off before the
      // number is replaced; those set for site 6 are added at the end.
      b.chapters -= ExtraChapters(5, b.number);
      b.site = 6;
      b.index = index;
      b.number = Shape(6).firstNumber + index;
      const auto& cats = Categories(6);
      for (size_t k = 0; k < cats.size(); ++k) {
        if (index >= cats[k].first && index < cats[k].first + cats[k].count) b.category = static_cast<int>(k);
      }
      b.chapters += ExtraChapters(6, b.number);
      b.pictures = true;
      return b;
    }
  }
  const SiteShape shape = Shape(site);
  Book b;
  b.site = site;
  b.index = index;
  b.number = shape.firstNumber + index;
  const auto& cats = Categories(site);
  if (site == 1) {
    b.category = index % 6;  // the all-books list interleaves the categories
  } else {
    // Site 3 has no categories: the loop has no turns and category stays 0, which is no valid
    // index there.
    for (size_t k = 0; k < cats.size(); ++k) {
      if (index >= cats[k].first && index < cats[k].first + cats[k].count) b.category = static_cast<int>(k);
    }
  }
  // 7919 is prime to 13,500, so the names of a site are all different.
  const size_t n = (static_cast<size_t>(index) * 7919u + static_cast<size_t>(shape.salt)) % kNameCount;
  // n is read as three digits, lead-in * 900 + first * 30 + second. Index 1 of site 1 gives 7919 +
  // 11 = 7930: lead-in 8, first 24, second 10, which is 那年流云遗梦.
  b.name = std::string(kLead[n / (kFirst.size() * kSecond.size())]) +
           std::string(kFirst[n / kSecond.size() % kFirst.size()]) + std::string(kSecond[n % kSecond.size()]);
  const uint64_t h = Hash(static_cast<uint64_t>(site), static_cast<uint64_t>(index));
  b.author = std::string(Pick(kSurname, h)) + std::string(Pick(kPenName, h >> 8));
  b.hero = Pick(kHero, h >> 16);
  // The step added to the hero's place is 1 to 15 in a pool of 16, so the companion is never the
  // hero: place 3 with step 15 gives 18 % 16 = 2.
  b.companion = Pick(kHero, (h >> 16) + 1 + (h >> 24) % (kHero.size() - 1));
  b.place = Pick(kPlace, h >> 32);
  b.chapters = 12 + static_cast<int>((h >> 40) % 189);  // 12 to 200
  b.chapters += ExtraChapters(site, b.number);          // a serial that grew (tests)
  b.serial = (h >> 50) % 3 == 0;
  // 听雨文库 shows pictures in some chapters of every book.
  b.pictures = site == 6 || (h >> 54) % 4 == 0;
  b.storySite = site;
  b.storyIndex = index;
  return b;
}

// Site 1 has 240 books from 1001 on, so 1240 gives index 239 and 1241 gives nothing.
std::optional<Book> BookByNumber(int site, int number) {
  const int index = number - Shape(site).firstNumber;
  if (index < 0 || index >= BookCount(site)) return std::nullopt;
  return BookAt(site, index);
}

// Site 1's address ends in a slash and site 4's does not (book/1001/ against xuanhuan/30001), so
// the page builders add a separator only after the latter.
std::string BookAddress(const Book& book) {
  switch (book.site) {
    case 1:
      return "book/" + std::to_string(book.number) + "/";
    case 4:
      return Categories(4)[book.category].folder + "/" + std::to_string(book.number);
    default:
      return std::to_string(book.number);
  }
}

// Numbers outside 1 to 9999 come back in Arabic digits.
std::string ChineseNumber(int n) {
  static constexpr std::array<std::string_view, 10> digits = {"零", "一", "二", "三", "四",
                                                              "五", "六", "七", "八", "九"};
  static constexpr std::array<std::string_view, 4> units = {"", "十", "百", "千"};
  if (n <= 0 || n > 9999) return std::to_string(n);
  const int parts[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
  std::string out;
  bool zero = false;
  for (int i = 0; i < 4; ++i) {
    const int d = parts[i];
    if (d == 0) {
      // A zero is only noted here and written before the next digit that is not 0, so a run gives
      // one 零 and zeros at the end give none: 1005 is 一千零五, 110 is 一百一十. Leading zeros are not
      // noted, as out is still empty.
      zero = !out.empty();
      continue;
    }
    if (zero) out += digits[0];
    zero = false;
    // "十二", not "一十二", when the number starts with its tens.
    if (!(d == 1 && i == 2 && out.empty())) out += digits[d];
    out += units[3 - i];
  }
  return out;
}

std::string ChapterTitle(const Book& book, int chapter) {
  const uint64_t h =
      Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), static_cast<uint64_t>(chapter), 1);
  return "第" + ChineseNumber(chapter) + "章　" + std::string(Pick(kChapterName, h));
}

bool LongChapter(const Book& book, int chapter) {
  // Every twentieth chapter, from a place of the book's own.
  const uint64_t offset = Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), 6) % 20;
  return (static_cast<uint64_t>(chapter) + offset) % 20 == 0;
}

std::vector<std::string> ChapterParagraphs(const Book& book, int chapter) {
  const auto seed =
      Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), static_cast<uint64_t>(chapter), 2);
  // The story stops at the first paragraph that reaches this length; the
  // paragraph and the closing line add at most 2 * kMaxStoryParagraph.
  const size_t minChars = LongChapter(book, chapter) ? 10500 + seed % 8000 : 2100 + seed % 1400;
  return StoryParagraphs(book, seed >> 16, minChars);
}

int ChapterPictures(const Book& book, int chapter) {
  // Chapters 3, 10, 17 and so on carry pictures: two in odd ones (3, 17), one in even ones (10).
  if (!book.pictures || chapter % 7 != 3) return 0;
  return 1 + chapter % 2;
}

std::vector<std::string> IntroLines(const Book& book) {
  const uint64_t h = Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), 3);
  const size_t first = h % kIntro.size();
  std::vector<std::string> lines;
  const size_t count = 2 + (h >> 8) % 2;
  // Steps of 3 through 8 sentences meet none twice within the two or three lines: a start at 6
  // gives 6, 1, 4.
  for (size_t i = 0; i < count; ++i) lines.push_back(Fill(kIntro[(first + i * 3) % kIntro.size()], book));
  return lines;
}

std::string UpdateDate(const Book& book) {
  const uint64_t h = Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), 4);
  const int month = 1 + static_cast<int>(h % 12);
  // Days end at 28, so the date exists in every month.
  const int day = 1 + static_cast<int>((h >> 8) % 28);
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return "2008-" + two(month) + "-" + two(day);
}

std::string WordCount(const Book& book) {
  // Holds thousands of characters despite its name: 67 chapters give 2345 / 10 = 234, shown as
  // 23.4万.
  const int tenThousands = book.chapters * 35 / 10;  // about 3,500 characters a chapter
  return std::to_string(tenThousands / 10) + "." + std::to_string(tenThousands % 10) + "万";
}

int Clicks(const Book& book) {
  return 100 + static_cast<int>(Hash(static_cast<uint64_t>(book.storySite), static_cast<uint64_t>(book.storyIndex), 5) % 98000);
}

}  // namespace qb::demo
