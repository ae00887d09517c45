/*
 * Computes the catalogue of four sample sites from a site code and a book index, using hashes in
 * place of stored data. BookAt is the centre: it turns an index into a Book, and the functions for
 * titles, paragraphs, intros, dates and clicks hash that book's site and index again, each with a
 * tag of its own. The category tables are built once, on first use; their running totals give
 * BookCount, which in turn bounds BookByNumber. A change to a pool's size or order, to a shift or
 * to a tag therefore changes the books themselves.
 */
#include "demo/demo_catalog.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace qb::demo {
namespace {

// splitmix64 over the arguments: the one source of variation.
uint64_t Mix(uint64_t x) {
  // Each step (add, xor-shift, odd multiply) can be undone modulo 2^64, so two different inputs
  // never mix to the same value.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// Each argument is folded in after a full mix, so their order matters. Callers number their uses
// to get separate draws: titles and paragraphs pass 1 and 2 as d, while intro, date and clicks
// pass 3, 4 and 5 as c. The title of chapter 3 still differs in input from the intro, because the
// intro leaves d at 0.
uint64_t Hash(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d); }

// Takes h modulo N, so callers shift h by different amounts to draw several values from one hash.
// The view points into a constexpr pool and stays valid for the whole run.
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
// Has to be at least the largest site's book count, 12,345, or BookAt would come to the same n
// twice.
constexpr size_t kNameCount = kLead.size() * kFirst.size() * kSecond.size();  // 13,500

constexpr std::array<std::string_view, 20> kSurname = {"林", "沈", "苏", "顾", "陆", "叶", "许", "程", "江", "温",
                                                       "白", "韩", "杜", "方", "秦", "周", "宋", "唐", "谢", "孟"};
constexpr std::array<std::string_view, 20> kPenName = {"晚舟", "听澜", "不言", "青衫", "小楼", "一苇", "半夏",
                                                       "知秋", "南枝", "拾光", "清和", "远山", "如晦", "星野",
                                                       "未眠", "若水", "长安", "浅草", "寒烟", "归鸿"};
// BookAt draws both the hero and the companion from this pool, so it needs at least two names.
constexpr std::array<std::string_view, 16> kHero = {"沈青禾", "陆远", "苏晚",   "顾长风", "林知夏", "秦默",
                                                    "叶听雨", "周砚", "许南星", "程一舟", "江小满", "温如故",
                                                    "白露",   "韩松", "杜若",   "方寸"};
constexpr std::array<std::string_view, 10> kPlace = {"落霞镇", "青石巷", "北山书院", "临江城", "听雨楼",
                                                     "白鹭渡", "云栖寺", "南门旧城", "枫林驿", "望海崖"};

// The sentences chapters are built from, in story order; a paragraph takes a
// run of consecutive ones. {A} is the hero, {B} the companion, {P} the place.
constexpr std::array<std::string_view, 78> kSentences = {
    "天色将晚，{P}的街口亮起了第一盏灯。",
    "{A}把斗笠压低了些，沿着湿漉漉的石板路往前走。",
    "风从河面上吹过来，带着一股淡淡的水草气味。",
    "{B}站在屋檐下，像是已经等了很久。",
    "“你来迟了。”{B}轻声说，语气里却听不出责怪。",
    "{A}笑了笑，从怀里取出一封被雨水打湿了一角的信。",
    "信上的字迹很潦草，只写着三个字：莫回头。",
    "两人沉默了片刻，谁也没有先开口。",
    "远处传来几声犬吠，很快又被雨声淹没。",
    "{A}想起小时候在{P}度过的那些夏天，心里忽然有些发酸。",
    "那时的日子过得很慢，一碗凉茶就能消磨一个下午。",
    "如今再回来，熟悉的东西已经所剩无几。",
    "老掌柜还在柜台后面拨着算盘，只是头发全白了。",
    "他抬头看了{A}一眼，手上的动作停了停，又继续算了下去。",
    "“住店还是打尖？”老掌柜问。",
    "“先住三晚。”{A}把几枚铜钱放在柜台上。",
    "楼上的房间不大，窗户正对着一片竹林。",
    "夜里起了雾，竹叶上的水珠一滴一滴落下来。",
    "{A}睡不着，索性披衣起身，点亮了桌上的油灯。",
    "灯光摇晃，把墙上的影子拉得很长。",
    "摊开那张旧地图，{A}用手指沿着一条细细的墨线慢慢描过去。",
    "墨线的尽头画着一座小桥，桥边有一棵歪脖子柳树。",
    "这个地方{A}从来没有去过，却总觉得在哪里见过。",
    "第二天一早，{B}已经备好了马。",
    "“路不好走，”{B}说，“最好在天黑前赶到{P}。”",
    "山路弯弯曲曲，两旁的野花开得正盛。",
    "偶尔有樵夫挑着柴担从身边经过，远远地打声招呼。",
    "走到半山腰，天忽然阴了下来。",
    "云层压得很低，仿佛伸手就能摸到。",
    "{A}勒住马，回头望了一眼来时的路。",
    "山下的村庄已经变成了一片模糊的灰色。",
    "“怕了？”{B}问。",
    "“不怕，只是有点舍不得。”{A}答道。",
    "雨终于落了下来，先是稀稀落落的几点，随后越下越密。",
    "他们在一座破旧的山神庙里躲雨。",
    "庙里的香炉早已冷了，供桌上落满了灰。",
    "{B}生起一小堆火，火光映红了半边墙壁。",
    "墙上隐约能看见一些褪了色的壁画，画的是一群人在河边放灯。",
    "{A}凑近看了很久，忽然发现画中有一个人的背影很像自己。",
    "这个念头让{A}心里一惊，连忙移开了目光。",
    "雨停的时候，月亮已经升得很高了。",
    "林间的空气清冽，每吸一口都像喝了一口凉水。",
    "他们沿着溪水往下走，脚步声惊起了几只夜鸟。",
    "溪水越来越宽，最后汇进了一条安静的大河。",
    "河对岸有几点灯火，那就是{P}。",
    "渡口的船夫正靠在船舷上打盹，斗笠盖住了大半张脸。",
    "{B}叫醒了他，船夫揉揉眼睛，什么也没问就解开了缆绳。",
    "小船在水面上轻轻摇晃，船桨划开一道道细碎的月光。",
    "到了对岸，{A}掏出银子，船夫却摆了摆手。",
    "“有人替你们付过了。”船夫说完，撑着船又回到了河心。",
    "{A}和{B}对视了一眼，都从对方眼里看到了疑惑。",
    "街上很安静，只有一家面馆还开着门。",
    "锅里的汤冒着热气，香味飘出去很远。",
    "面馆的老板娘是个爽快人，一边擦桌子一边问他们从哪里来。",
    "听说他们是从山那边过来的，她的脸色微微变了一下。",
    "“这几天山里不太平，你们运气好。”她压低了声音说。",
    "两碗热汤面下肚，身上的寒气总算散了。",
    "{A}放下筷子，问起那座小桥和歪脖子柳树。",
    "老板娘想了想，说镇子东头倒是有一座，只是桥早就塌了一半。",
    "夜深了，街上的灯一盏接一盏地熄灭。",
    "{A}站在客栈的窗前，望着黑沉沉的河面，久久没有说话。",
    "明天要去的地方，也许会给出那个一直想要的答案。",
    "也许什么也找不到，可既然已经走到了这里，就没有理由再退回去。",
    "书院里的钟声响了三下，学生们陆续走进了讲堂。",
    "先生今天讲的是一首旧诗，讲到一半却停了下来，望着窗外出神。",
    "窗外的桂花开了，香气一阵一阵地飘进来。",
    "{B}在纸上写了几行字，又悄悄揉成一团塞进了袖子里。",
    "放学后，两人在河堤上慢慢地走，谁也不提刚才的事。",
    "夕阳把河水染成了橘红色，几只白鹭从水面上低低地掠过。",
    "“以后你会离开这里吗？”{B}忽然问。",
    "{A}没有马上回答，只是捡起一块小石子，远远地扔进了河里。",
    "石子在水面上跳了三下，才沉了下去。",
    "城里的集市一大早就热闹起来，卖菜的、卖布的、卖糖人的挤满了整条街。",
    "{A}在一个旧书摊前停下脚步，随手翻开一本没有封皮的书。",
    "书页已经发黄，边角被虫蛀出了几个小洞。",
    "摊主是个瘦小的老人，眯着眼睛说，这本书收来的时候就是这个样子。",
    "{A}付了钱，把书小心地包好，放进了随身的布袋里。",
    "回到住处，{A}一页一页地往下看，不知不觉就看到了天亮。",
};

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

// Copies the text byte by byte and swaps each three-byte mark for a name; a letter other than A or
// B gives the place. The bytes of a Chinese character in UTF-8 are all 0x80 or above, so none is
// taken for a brace.
std::string Fill(std::string_view text, const Book& book) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // The i + 2 test keeps the look-ahead inside the text. A brace without its partner two bytes
    // on is copied as it is.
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

// firstNumber belongs to the book at index 0. Sites 1 and 3 both start at 1001, so a number means
// nothing without its site.
struct SiteShape {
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
    // Site 4 lands here, and so does any code outside 1 to 4.
    default:
      return {30001, 12007};
  }
}

// Lays the categories end to end, so the ranges have no gaps and the last one's first + count is
// the site's total: 240 books for site 1, 1,309 for site 2 and 1,313 for site 4.
std::vector<Category> MakeCategories(int site) {
  std::vector<Category> cats;
  auto add = [&](int id, std::string_view name, int count, std::string_view group = {}, std::string_view folder = {}) {
    Category c;
    c.id = id;
    c.name = name;
    c.group = group;
    c.folder = folder;
    // Read before push_back, while back() is still the previous category: on site 2, after 24
    // books from 0 and 43 from 24, the third category starts at 67.
    c.first = cats.empty() ? 0 : cats.back().first + cats.back().count;
    c.count = count;
    cats.push_back(std::move(c));
  };
  switch (site) {
    case 1: {
      constexpr std::array<std::string_view, 6> names = {"玄幻奇幻", "武侠仙侠", "都市生活",
                                                         "历史军事", "科幻悬疑", "青春校园"};
      // The six counts must stay equal, because BookAt and DuowanListPage deal this site's books
      // out by index modulo 6.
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
      // Rows of one group must stand next to each other: FeikuCategoryPage opens a new heading
      // wherever the group changes.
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
    default:
      break;
  }
  return cats;
}

}  // namespace

const std::vector<Category>& Categories(int site) {
  // Kept to the end of the program, so references and pointers into these vectors stay valid.
  // Slots 0 and 3 are empty, and an unknown site code gets slot 0.
  static const std::array<std::vector<Category>, 5> all = {
      {{}, MakeCategories(1), MakeCategories(2), {}, MakeCategories(4)}};
  return site >= 1 && site <= 4 ? all[site] : all[0];
}

int BookCount(int site) {
  // Site 3 has no categories to add up, so its size is given directly.
  if (site == 3) return 12345;
  const auto& cats = Categories(site);
  return cats.empty() ? 0 : cats.back().first + cats.back().count;
}

// The index is not checked here; it has to lie between 0 and BookCount(site) - 1. Every field
// comes from site and index alone, so a second call gives the same book.
Book BookAt(int site, int index) {
  const SiteShape shape = Shape(site);
  Book b;
  b.site = site;
  b.index = index;
  b.number = shape.firstNumber + index;
  const auto& cats = Categories(site);
  if (site == 1) {
    b.category = index % 6;  // the all-books list interleaves the categories
  } else {
    // The ranges don't overlap, so at most one k matches. Site 3 has nothing to search and keeps
    // category 0, which must not be used as an index into its empty list.
    for (size_t k = 0; k < cats.size(); ++k) {
      if (index >= cats[k].first && index < cats[k].first + cats[k].count) b.category = static_cast<int>(k);
    }
  }
  // 7919 is prime to 13,500, so the names of a site are all different.
  const size_t n = (static_cast<size_t>(index) * 7919u + static_cast<size_t>(shape.salt)) % kNameCount;
  // n is read as three digits: n / 900 for the lead-in, n / 30 % 30 for the first word and n % 30
  // for the second. On site 1, index 1 gives n = 7919 + 11 = 7930, hence 8, 24 and 10: 那年, 流云, 遗梦.
  // Six lead-ins are empty, so n below 5,400 gives two words only.
  b.name = std::string(kLead[n / (kFirst.size() * kSecond.size())]) +
           std::string(kFirst[n / kSecond.size() % kFirst.size()]) + std::string(kSecond[n % kSecond.size()]);
  const uint64_t h = Hash(static_cast<uint64_t>(site), static_cast<uint64_t>(index));
  b.author = std::string(Pick(kSurname, h)) + std::string(Pick(kPenName, h >> 8));
  b.hero = Pick(kHero, h >> 16);
  // The added offset runs from 1 to 15 in a pool of 16, so the companion is never the hero: hero 3
  // with offset 15 gives 18 % 16 = 2.
  b.companion = Pick(kHero, (h >> 16) + 1 + (h >> 24) % (kHero.size() - 1));
  b.place = Pick(kPlace, h >> 32);
  b.chapters = 12 + static_cast<int>((h >> 40) % 189);  // 12 to 200
  b.serial = (h >> 50) % 3 == 0;
  b.pictures = (h >> 54) % 4 == 0;
  return b;
}

std::optional<Book> BookByNumber(int site, int number) {
  // Undoes the addition in BookAt: on site 2, number 20001 is index 0 and 21309 is the last one,
  // 1308.
  const int index = number - Shape(site).firstNumber;
  if (index < 0 || index >= BookCount(site)) return std::nullopt;
  return BookAt(site, index);
}

// The forms end differently: site 1 gives book/1001/, ready for a file name, while site 4 gives
// xuanhuan/30001 and leaves the slash to the caller. None begins with a slash.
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

// Walks the four decimal places from thousands to ones and writes digit and unit for each that
// isn't 0. Numbers outside 1 to 9999 come back in Arabic digits.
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
      // A gap is only remembered here and written before the next nonzero digit. So 1005 gets a
      // single 零 (一千零五), 2000 gets none at its end, and leading zeros are ignored because out is
      // still empty.
      zero = !out.empty();
      continue;
    }
    if (zero) out += digits[0];
    zero = false;
    // "十二", not "一十二", when the number starts with its tens.
    if (!(d == 1 && i == 2 && out.empty())) out += digits[d];
    // Position i = 1 is the hundreds, units[2]. In 110 the tens keep their digit, 一百一十, since out
    // is no longer empty by then.
    out += units[3 - i];
  }
  return out;
}

// Contents lists and chapter pages call this separately and get the same title, as it depends only
// on the book and the chapter number. Two chapters of a book may draw the same name.
std::string ChapterTitle(const Book& book, int chapter) {
  const uint64_t h =
      Hash(static_cast<uint64_t>(book.site), static_cast<uint64_t>(book.index), static_cast<uint64_t>(chapter), 1);
  return "第" + ChineseNumber(chapter) + "章　" + std::string(Pick(kChapterName, h));
}

std::vector<std::string> ChapterParagraphs(const Book& book, int chapter) {
  std::vector<std::string> paragraphs;
  const auto base =
      Hash(static_cast<uint64_t>(book.site), static_cast<uint64_t>(book.index), static_cast<uint64_t>(chapter), 2);
  // The chapter follows the story on from a point of its own.
  size_t next = base % kSentences.size();
  // Most chapters are short; one in five runs to thirty paragraphs or more.
  const bool longChapter = (base >> 20) % 5 == 0;
  // Even a short chapter has 4 paragraphs, which leaves room for ChapterBody's second picture
  // after the third.
  const int count = longChapter ? 30 + static_cast<int>((base >> 8) % 30) : 4 + static_cast<int>((base >> 8) % 4);
  for (int p = 0; p < count; ++p) {
    const int len = 2 + static_cast<int>(Hash(base, static_cast<uint64_t>(p)) % 3);
    std::string text;
    for (int s = 0; s < len; ++s) {
      text += Fill(kSentences[next], book);
      // Carries on across paragraphs and wraps to the first sentence. A long chapter uses at least
      // 60 sentences, so it often passes the end of the 78.
      next = (next + 1) % kSentences.size();
    }
    paragraphs.push_back(std::move(text));
  }
  return paragraphs;
}

// Picks chapters 3, 10, 17 and so on: 3 gets two pictures, 10 gets one, 17 two again. A book has
// at least 12 chapters, so one marked for pictures does show some.
int ChapterPictures(const Book& book, int chapter) {
  if (!book.pictures || chapter % 7 != 3) return 0;
  return 1 + chapter % 2;
}

std::vector<std::string> IntroLines(const Book& book) {
  const uint64_t h = Hash(static_cast<uint64_t>(book.site), static_cast<uint64_t>(book.index), 3);
  const size_t first = h % kIntro.size();
  std::vector<std::string> lines;
  const size_t count = 2 + (h >> 8) % 2;
  // Steps of 3 through 8 lines can't repeat within three picks: starting from 6 they are 6, 1 and
  // 4.
  for (size_t i = 0; i < count; ++i) lines.push_back(Fill(kIntro[(first + i * 3) % kIntro.size()], book));
  return lines;
}

std::string UpdateDate(const Book& book) {
  const uint64_t h = Hash(static_cast<uint64_t>(book.site), static_cast<uint64_t>(book.index), 4);
  const int month = 1 + static_cast<int>(h % 12);
  // Stopping at 28 keeps the day valid in every month.
  const int day = 1 + static_cast<int>((h >> 8) % 28);
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return "2008-" + two(month) + "-" + two(day);
}

std::string WordCount(const Book& book) {
  // The value counts thousands of characters, that is tenths of 万: 74 chapters give 2368 / 10 =
  // 236, shown as 23.6万. Multiplying first matters, since 32 / 10 alone would drop to 3.
  const int tenThousands = book.chapters * 32 / 10;  // about 3,200 characters a chapter
  return std::to_string(tenThousands / 10) + "." + std::to_string(tenThousands % 10) + "万";
}

int Clicks(const Book& book) {
  return 100 + static_cast<int>(Hash(static_cast<uint64_t>(book.site), static_cast<uint64_t>(book.index), 5) % 98000);
}

}  // namespace qb::demo
