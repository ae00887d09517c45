/*
 * Builds a chapter of made-up Chinese prose for a sample book by filling sentence templates drawn
 * from fixed pools. One Teller does the work for each chapter: it adds scenes until the text
 * reaches the wanted length, then closes with an ending line. All its choices come from one seeded
 * generator, so the same book, seed and length give the same text again, while reordering a pool
 * or adding a draw can change every later choice. The scene's passer-by, spot and time are shared
 * state that the template filler reads, so they must be set before the sentences that use them.
 */
#include "demo/demo_story.h"

#include <array>
#include <utility>

namespace qb::demo {
namespace {

// The word material. Slots: {A} the hero, {B} the companion, {P} the book's
// place, {C} the scene's passer-by, {Q} the spot where the scene is set, {O}
// the chapter's object with "那" and its measure word, {o} the object with its
// measure word only, {T} a time of day, {W} the weather.

struct Thing {
  std::string_view measure, noun;
};
// Measure word and noun are joined once for the chapter: 把 and 铜钥匙 give 把铜钥匙 for {o} and 那把铜钥匙 for
// {O}. A line that wants 这 in front writes it itself, as 这{o}.
constexpr std::array<Thing, 12> kObjects = {{{"封", "旧信"},
                                             {"张", "旧地图"},
                                             {"把", "铜钥匙"},
                                             {"块", "碎了一角的玉佩"},
                                             {"只", "旧木匣"},
                                             {"本", "没有封皮的书"},
                                             {"支", "竹笛"},
                                             {"盏", "旧灯笼"},
                                             {"枚", "生了锈的铜钱"},
                                             {"幅", "褪了色的画"},
                                             {"包", "晒干的桂花"},
                                             {"把", "油纸伞"}}};

// The pool sizes are spelled out, and the decks take them as the number of entries. Too many
// entries do not compile, but too few leave blank ones at the end that would be drawn as empty
// text, so the count has to change with the list.
constexpr std::array<std::string_view, 16> kMinor = {
    "老掌柜", "船夫",   "面馆老板娘", "卖糖人的老汉", "书院的先生", "守城的兵丁", "挑担的货郎", "小和尚",
    "药铺伙计", "说书先生", "邻家阿婆",   "打更的老人",   "送信的少年", "茶馆跑堂",   "老铁匠",     "摆渡的姑娘"};

constexpr std::array<std::string_view, 16> kSpots = {"街口",     "桥头",     "渡口",     "巷子深处", "老槐树下", "城门边",
                                                     "河堤上",   "客栈后院", "茶馆门前", "书院门前", "集市尽头", "码头边",
                                                     "药铺门口", "井台旁",   "庙门外",   "竹林边"};

// Times and weather carry the part of the day (1 day, 2 evening, 3 night) and
// the season (1 spring to 4 winter) they speak of, 0 for any, so that a scene
// never opens on the sun at night or snow at midsummer.
struct Moment {
  std::string_view text;
  int period, season;
};
// A 0 on either side matches anything. 夜深了 (3, 0) and 太阳明晃晃地照着 (1, 0) clash on the period, 3
// against 1, while 腊月里 (0, 4) goes with the full moon (3, 0) because each field has a 0 on one
// side.
bool Fits(const Moment& a, const Moment& b) {
  return (a.period == 0 || b.period == 0 || a.period == b.period) &&
         (a.season == 0 || b.season == 0 || a.season == b.season);
}

constexpr std::array<Moment, 20> kTimes = {{{"天刚蒙蒙亮", 1, 0},
                                            {"清晨", 1, 0},
                                            {"日头升到半空的时候", 1, 0},
                                            {"正午时分", 1, 0},
                                            {"午后", 1, 0},
                                            {"傍晚", 2, 0},
                                            {"天色将晚", 2, 0},
                                            {"掌灯时分", 3, 0},
                                            {"入夜以后", 3, 0},
                                            {"夜深了", 3, 0},
                                            {"三更过后", 3, 0},
                                            {"第二天一早", 1, 0},
                                            {"又过了两日", 0, 0},
                                            {"转眼到了月底", 0, 0},
                                            {"这一年的秋天", 0, 3},
                                            {"开春以后", 0, 1},
                                            {"腊月里", 0, 4},
                                            {"端午前后", 0, 2},
                                            {"中秋那天", 0, 3},
                                            {"一场大雨过后", 0, 0}}};

// The first entry must keep 0, 0, because Weather falls back on it when its draws find nothing
// that fits.
constexpr std::array<Moment, 16> kWeather = {{{"天上飘着细雨", 0, 0},
                                              {"风不大，却吹得人脸上发凉", 0, 0},
                                              {"太阳明晃晃地照着", 1, 0},
                                              {"云层压得很低", 0, 0},
                                              {"雾气从河面上慢慢升起来", 0, 0},
                                              {"雪下了一整夜，屋顶白成一片", 0, 4},
                                              {"空气里有一股潮湿的泥土气味", 0, 0},
                                              {"天空蓝得没有一丝云", 1, 0},
                                              {"远处隐隐传来雷声", 0, 2},
                                              {"月亮又大又圆，照得地上一片银白", 3, 0},
                                              {"秋风卷着落叶在街上打转", 0, 3},
                                              {"蝉在树上叫个不停", 1, 2},
                                              {"檐下的冰凌一根根垂着", 0, 4},
                                              {"小雨下下停停", 0, 0},
                                              {"晚霞把半边天烧得通红", 2, 0},
                                              {"风里带着桂花的甜香", 0, 3}}};

// The first sentence of a scene.
constexpr std::array<std::string_view, 8> kOpenings = {
    "{T}，{W}。",           "{T}，{W}。",         "{T}，{A}和{B}来到了{Q}。", "{T}，{A}独自一人出了门。",
    "{T}，{P}下起了小雨。", "{T}，{B}敲响了{A}的房门。", "{T}，两人终于走到了{Q}。", "{T}，{A}又一次站在了{Q}。"};

// The pools used after a scene's opening hold no {T} or {W}. A {T} in one of them would draw a new
// time and overwrite the one the scene opened with.
constexpr std::array<std::string_view, 40> kDescriptions = {
    "{P}的街上行人不多，几家铺子刚卸下门板。",
    "{Q}围着几个闲人，正低声议论着什么。",
    "河水比前几天涨了些，浑黄的水流拍打着岸边的石头。",
    "巷子两边的墙上爬满了青苔，墙头探出几枝石榴花。",
    "远处的山影淡得像是用清水画上去的。",
    "炊烟从一户户人家的屋顶升起来，被风吹得歪向一边。",
    "街角的茶馆里坐满了人，说书先生的醒木一拍，满堂都静了下来。",
    "青石板路被雨水洗得发亮，踩上去有些滑。",
    "城墙根下种着一排柳树，枝条垂下来，几乎拂到了地面。",
    "集市上人声嘈杂，叫卖声此起彼伏。",
    "渡口停着两三条小船，船篷上晾着渔网。",
    "院子里那棵老桂树开得正好，落了一地碎金似的花。",
    "屋里陈设简单，一张木床，一张方桌，两把竹椅。",
    "窗纸破了一个小洞，冷风从洞里钻进来，吹得灯火一阵摇晃。",
    "山路两旁长满了野草，草叶上挂着露水。",
    "庙门半掩着，门上的红漆早已斑驳。",
    "书院的院墙不高，墙内传出琅琅的读书声。",
    "码头上堆着成捆的货物，脚夫们喊着号子来回搬运。",
    "{Q}的那家面馆还开着门，锅里的汤冒着白气。",
    "整座{P}都静悄悄的，只有几声犬吠远远传来。",
    "田里的稻子已经黄了，风一吹，像水波一样起伏。",
    "街边的灯笼一盏接一盏地亮起来，把人影映得忽长忽短。",
    "药铺里弥漫着一股苦涩的草药味。",
    "井台边放着一只木桶，桶沿上结了一层薄冰。",
    "竹林里很暗，只有几缕光从叶缝间漏下来。",
    "桥下的流水声很轻，像有人在耳边低语。",
    "镇子东头的老槐树据说已经有三百多年了，树干要三个人才能合抱。",
    "客栈的大堂里只点了一盏油灯，柜台后面的人正趴着打盹。",
    "远处的钟声一下一下传过来，在山谷间回荡。",
    "雨后的空气格外清新，连呼吸都变得轻快起来。",
    "河面上漂着几盏河灯，火光在水里摇摇晃晃。",
    "城门口排着长长的队，守门的兵丁挨个查看路引。",
    "屋檐下挂着一串风铃，风一吹就叮叮当当地响。",
    "路边的茶棚里摆着几张矮桌，一个老人正慢慢地扇着炉火。",
    "山坡上的野菊开成了一片，黄灿灿的，一直铺到山脚。",
    "月光从窗外照进来，在地上铺了一层薄薄的霜。",
    "巷口卖馄饨的担子冒着热气，几个孩子围在旁边不肯走。",
    "远远望去，{P}的屋顶层层叠叠，像一片灰色的鱼鳞。",
    "古道上的车辙很深，积着昨夜的雨水。",
    "后院的墙角堆着劈好的柴，整整齐齐地码成一垛。",
};

constexpr std::array<std::string_view, 48> kActions = {
    "{A}把斗笠压低了些，沿着街边的屋檐往前走。",
    "{A}在{Q}停下脚步，四下望了望。",
    "{B}推开门，带进来一阵凉风。",
    "{A}从怀里取出{O}，翻来覆去地看了好几遍。",
    "{C}抬头看了{A}一眼，手里的活计却没有停。",
    "{B}把茶碗推到{A}面前，自己却一口也没喝。",
    "{A}付了钱，把{O}小心地包好，放进随身的布袋里。",
    "两人并肩走过{Q}，谁也没有先开口。",
    "{A}蹲下身，用手指拨开地上的落叶。",
    "{B}提着灯笼走在前面，灯光在脚下晃成一个小小的圆。",
    "{A}点亮了桌上的油灯，摊开纸笔，想写点什么，却迟迟落不下笔。",
    "{C}领着他们穿过一条窄窄的夹道，来到后面的小院。",
    "{A}接过{C}递来的热茶，双手捧着，暖意一点点渗进掌心。",
    "{B}忽然停住脚，侧耳听了听，又摇摇头继续往前走。",
    "{A}翻身上马，回头望了一眼{P}的方向。",
    "他们在{Q}找了块干净的石头坐下，分着吃了两块干粮。",
    "{A}把{O}放在灯下，一点一点地仔细端详。",
    "{B}从柜子里翻出一床旧棉被，抖了抖上面的灰。",
    "{C}絮絮叨叨地说了许多镇上的旧事，{A}一边听一边点头。",
    "{A}推开窗，夜风带着水汽扑到脸上。",
    "{B}把缰绳系在门前的柳树上，拍了拍马脖子。",
    "{A}沿着河堤慢慢地走，数着岸边的柳树。",
    "{C}打着哈欠卸下门板，看见门外站着人，吓了一跳。",
    "{A}跟在{C}身后，七拐八绕，走进了一条从没来过的巷子。",
    "{B}接过{O}，只看了一眼，脸色就变了。",
    "{A}在床上翻来覆去，直到窗纸发白才迷迷糊糊地睡着。",
    "{B}蹲在灶前添柴，火光把脸映得通红。",
    "{A}拾起一块小石子，远远地扔进了河里。",
    "{C}收了碗筷，又端来一碟腌萝卜和一壶热酒。",
    "{A}在{Q}等了很久，直到最后一点天光也暗了下去。",
    "{B}低头整理着包袱，把几件换洗衣服叠得方方正正。",
    "{A}轻轻叩了三下门，门里却没有一点动静。",
    "{B}撑开伞，往{A}那边偏了偏。",
    "{A}顺着石阶一级一级往上走，数到第九十九级时，终于看见了山门。",
    "{C}从柜台下摸出一本发黄的账簿，翻到其中一页，指给{A}看。",
    "{A}把{O}贴身收好，像是怕它会自己长腿跑掉似的。",
    "{B}折了一根柳枝，随手编成一个小圈，戴在了头上。",
    "{A}在桥头站了一会儿，看着桥下的流水发呆。",
    "{C}挑着担子从身边经过，远远地打了声招呼。",
    "{A}和{B}对视了一眼，都从对方眼里看到了疑惑。",
    "{B}拉着{A}钻进了路边的茶棚，要了两碗粗茶。",
    "{A}用衣袖擦去碑上的青苔，露出几个模糊的字。",
    "{C}把门闩插好，又不放心地推了推。",
    "{A}在集市上转了一圈，买了几个烧饼和一小包茶叶。",
    "{B}坐在门槛上，借着月光缝补一件磨破了袖口的衣裳。",
    "{A}沿着墙根慢慢走过去，在第三棵树下停住。",
    "{C}眯着眼睛把{A}上下打量了一番，这才让开了路。",
    "{A}将{O}压在枕头底下，吹熄了灯。",
};

constexpr std::array<std::string_view, 24> kThoughts = {
    "{A}想起小时候在{P}度过的那些夏天，心里忽然有些发酸。",
    "那时的日子过得很慢，一碗凉茶就能消磨一个下午。",
    "如今再回来，熟悉的东西已经所剩无几。",
    "有些事，当时只道是寻常，过后才知道再也回不去了。",
    "{A}不知道前面等着自己的是什么，可脚下的路却越走越清楚。",
    "也许什么也找不到，可既然已经走到了这里，就没有理由再退回去。",
    "{A}忽然觉得，这一路上遇见的人，比要找的答案更要紧。",
    "离家的时候总以为很快就会回来，没想到一走就是这么多年。",
    "{A}在心里把这些话又过了一遍，却还是想不明白。",
    "人这一辈子，大概总要为一件说不清的事走一段很远的路。",
    "{B}说过的话，{A}一直记在心里，只是从来没有提起。",
    "那天的月亮很圆，圆得让人想起许多早已忘记的事。",
    "{A}想，等这件事了结了，一定要回{P}好好住上一阵。",
    "有些答案，也许要等很多年以后才会明白。",
    "{A}并不害怕，只是心里空落落的，像少了一块什么。",
    "这个地方{A}从来没有来过，却总觉得在哪里见过。",
    "{A}不愿再想下去，闭上眼睛，听着窗外的风声。",
    "世上的路有千万条，偏偏这一条，是非走不可的。",
    "{A}忽然明白了{C}那句话的意思，心里一阵发紧。",
    "想到这里，{A}不由得苦笑了一下。",
    "{A}心里清楚，有些话一旦说出口，就再也收不回来了。",
    "夜色里的{P}，和记忆中的样子一模一样，又好像全都不一样了。",
    "那些年少时以为过不去的坎，如今回头看，竟也都过去了。",
    "{A}把这一天的事从头想了一遍，总觉得哪里不太对。",
};

// Lines of talk that belong together, in order. `minor` says who talks: -1
// the hero and the companion; 0 the passer-by first; 1 the passer-by second.
struct Exchange {
  // Even indexes belong to the first speaker and odd ones to the second. An exchange with fewer
  // than four lines leaves the rest empty, and Talk stops at the first empty line.
  std::array<std::string_view, 4> lines;
  int minor;
};
// In the entries marked -1 a coin toss decides whether the hero or the companion begins, so their
// lines must read well from either of them.
constexpr std::array<Exchange, 32> kExchanges = {{
    {{"你来迟了。", "路上耽搁了，雨太大，船不敢开。", "人没事就好，快进来吧。"}, -1},
    {{"天快黑了，先找个地方落脚吧。", "前面好像有间客栈，过去看看。"}, -1},
    {{"你真的想好了？这一走，可就不好回头了。", "想好了。再不去，我怕以后会后悔。"}, -1},
    {{"请问，这附近还有能住的地方吗？", "往前走不远有家客栈，就是窗户有点漏风。", "不碍事，多谢指点。"}, 1},
    {{"这{o}，你是从哪里得来的？", "说来话长，等安顿下来再慢慢告诉你。"}, -1},
    {{"你听，是不是有人在唱歌？", "是风，从竹林里吹过来的。", "风也会唱歌吗？", "在这地方，什么都会唱歌。"}, -1},
    {{"明天一早就走，赶在天黑前翻过那座山。", "山里这几天不太平，路上多加小心。", "多谢提醒，我们会留神的。"},
     1},
    {{"你还记得{Q}那棵歪脖子柳树吗？", "怎么不记得，那年夏天你还从树上摔下来过。", "别再提那件事了。"}, -1},
    {{"饿了吧？锅里还有半碗面，我给你热热。", "不饿，就是有点冷。", "那我去把火生旺些。"}, -1},
    {{"这么晚了，你还出去做什么？", "睡不着，出去走走，一会儿就回来。", "带上灯笼，外面黑。"}, -1},
    {{"你说，那封信到底是谁写的？", "我也想知道。可字迹这么潦草，实在认不出来。", "也许答案就在{P}。",
      "也许什么都没有，只是有人跟我们开了个玩笑。"},
     -1},
    {{"这些年，你过得好吗？", "还好，就是常常想起从前的事。", "从前的事，想多了也没用。"}, -1},
    {{"你变了，说话越来越像个大人了。", "人总是要长大的。"}, -1},
    {{"钱已经有人替你们付过了。", "是谁付的？", "那人没留名字，只说你们见了自然会明白。"}, 0},
    {{"这东西你要是喜欢，便宜些卖给你。", "多少钱？", "看着给吧，放在我这儿也是落灰。"}, 0},
    {{"前面就是{P}了，再走半个时辰就到。", "总算到了，我的腿都快走断了。"}, -1},
    {{"你怕不怕？", "不怕，只是有点舍不得。", "舍不得什么？", "说不上来，大概是舍不得这一路上的日子吧。"}, -1},
    {{"以后你会离开这里吗？", "也许会，也许不会，谁说得准呢。"}, -1},
    {{"快看，河对岸亮灯了。", "那是渡口的灯，船夫还没歇呢。"}, -1},
    {{"这雨怕是一时半会儿停不了。", "那就等等吧，反正也不急在这一时。"}, -1},
    {{"你在看什么？", "没什么，只是觉得这里的月亮比别处的圆。"}, -1},
    {{"当年的事，镇上知道的人已经不多了。", "您能跟我说说吗？哪怕一点点也好。", "说了也无妨，反正都过去这么多年了。"},
     0},
    {{"记住，无论听到什么，都不要回头。", "为什么？", "别问为什么，照我说的做就是了。"}, -1},
    {{"这条路我走过很多回，从来没见过这样的雾。", "跟紧我，别走散了。"}, -1},
    {{"你的手怎么这么凉？", "没事，一会儿就暖和了。"}, -1},
    {{"明天的事明天再说，今晚先好好睡一觉。", "好，听你的。"}, -1},
    {{"这{o}看着有些年头了。", "是我祖母留下来的，她说总有一天用得上。", "那她有没有说，用在什么地方？",
      "没说。她只说，到时候我自然会知道。"},
     -1},
    {{"您在这儿住了多久了？", "打我记事起就在这儿，少说也有六十年了。", "那您一定见过很多事。",
      "见得多了，也就记不住了。"},
     1},
    {{"要不要歇一会儿？", "不用，趁天还亮，再赶一程。"}, -1},
    {{"你看那边，是不是有炊烟？", "是，看来前面有人家。", "太好了，今晚不用睡在野地里了。"}, -1},
    {{"这碗汤熬了一下午，你尝尝。", "真香，比城里馆子做的还好。", "就会说好听的。"}, 0},
    {{"我总觉得，这地方我来过。", "你是说梦里？", "也许吧，梦里也好，从前也好，总之是见过的。"}, -1},
}};

// How a speaker is named before a line ("{X}轻声说：“…”") and after it ("“…”{X}轻声说。").
constexpr std::array<std::string_view, 12> kBefore = {"说",         "轻声说",       "笑了笑，说",   "低声道",
                                                      "想了想，说", "顿了顿，说",   "压低了声音说", "头也不抬地说",
                                                      "犹豫了一下，才开口", "叹了口气，说", "放下手里的东西，说", "看着窗外，慢慢地说"};
// Neither list carries the punctuation that joins it to the speech: Talk puts ： after a kBefore
// phrase and 。 after a kAfter phrase.
constexpr std::array<std::string_view, 7> kAfter = {"说",       "轻声说",   "笑着说",
                                                    "低声道",   "说完，转过身去", "说着，往火堆里添了一根柴",
                                                    "说完，自己先笑了"};

// The last line of a chapter.
constexpr std::array<std::string_view, 12> kEndings = {
    "{A}隐隐觉得，明天会发生一些不寻常的事。",
    "而这一切，不过是个开始。",
    "窗外的雨还在下，{A}却再也睡不着了。",
    "{A}没有想到，这一夜之后，一切都变了。",
    "远处传来三声钟响，夜，更深了。",
    "谁也没有注意到，{Q}的暗处，有一双眼睛一直在看着他们。",
    "{A}握紧了{O}，暗暗下定了决心。",
    "明天要去的地方，也许会给出那个一直想要的答案。",
    "灯火一盏一盏地熄了，{P}沉沉地睡去。",
    "第二天醒来时，{B}已经不见了，桌上只留下一张字条。",
    "{A}望着远处的山影，轻轻地叹了口气。",
    "风停了，月亮从云里探出头来，照亮了前面的路。",
};

// splitmix64: the one source of variation.
class Rng {
 public:
  // Any seed will do, 0 included, since Next adds its constant before it mixes.
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The sum and the products wrap modulo 2^64, which unsigned arithmetic defines. The added
    // constant is odd, so the state passes through all 2^64 values before it repeats.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, which would divide by zero. The remainder favours small
  // results slightly, by an amount that does not matter for pools of this size.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // From `low` to `high`, both included.
  size_t Between(size_t low, size_t high) { return low + Below(high - low + 1); }

 private:
  uint64_t state_;
};

// Hands out the entries of a pool in a shuffled order, each once before any
// comes again, so a chapter does not repeat a sentence until it has used the
// pool up.
class Deck {
 public:
  explicit Deck(size_t size) : order_(size) {
    for (size_t i = 0; i < size; ++i) order_[i] = i;
    // Marks the deck as used up, so the first Draw shuffles it and the constructor needs no Rng.
    at_ = size;
  }
  // Gives an index into the pool, not the entry itself. The deck must hold at least one entry, as
  // back() on an empty vector is undefined.
  size_t Draw(Rng& rng) {
    if (at_ == order_.size()) {
      // Read before the shuffle: when a round is over, the last slot holds the index handed out
      // most recently.
      const size_t last = order_.back();
      // A Fisher-Yates shuffle: each slot from the end down swaps with a random one at or before
      // it. Slot 0 has nothing left to swap with, so the loop stops at 1, and a deck of one entry
      // rolls nothing.
      for (size_t i = order_.size() - 1; i > 0; --i) std::swap(order_[i], order_[rng.Below(i + 1)]);
      // No entry twice in a row across two rounds.
      if (order_.size() > 1 && order_.front() == last) std::swap(order_.front(), order_.back());
      at_ = 0;
    }
    return order_[at_++];
  }

 private:
  std::vector<size_t> order_;
  // The slot to hand out next; equal to the size when the round is over.
  size_t at_;
};

// Good for one chapter only: Tell moves the paragraphs out and leaves the character count as it
// was.
class Teller {
 public:
  // The object is picked here and stays the same for the whole chapter, while the passer-by and
  // the spot change with each scene. The decks are members, so they are ready by the time NewScene
  // draws from them.
  Teller(const Book& book, uint64_t seed) : book_(book), rng_(seed) {
    const Thing& thing = kObjects[rng_.Below(kObjects.size())];
    object_ = std::string(thing.measure) + std::string(thing.noun);
    NewScene();
  }

  // The result has at least `minChars` characters, and usually more, because paragraphs are not
  // cut and the ending comes on top. With 0 the loop is skipped and the ending is the only
  // paragraph.
  std::vector<std::string> Tell(size_t minChars) {
    bool first = true;
    while (chars_ < minChars) {
      // The constructor has already set up the first scene; a second call here would use up a
      // passer-by and a spot unseen.
      if (!first) NewScene();
      first = false;
      Scene(minChars);
    }
    // Filled while the last scene's spot is still set, so an ending with {Q} speaks of the place
    // the reader has just left.
    Add(Fill(kEndings[endings_.Draw(rng_)]));
    // The move has to be written out, since a returned member would otherwise be copied.
    return std::move(paragraphs_);
  }

 private:
  // Weather that fits the time the scene opened with.
  const Moment& Weather() {
    // A draw that does not fit is spent, not put back. These 16 draws can run across two shuffles
    // and so see some entries twice and others not at all, which is why a fallback is needed even
    // though several entries fit every time.
    for (size_t tries = 0; tries < kWeather.size(); ++tries) {
      const Moment& w = kWeather[weather_.Draw(rng_)];
      if (Fits(w, time_)) return w;
    }
    return kWeather[0];  // fits every time
  }

  // The time is not set here: it changes when the opening's {T} is filled.
  void NewScene() {
    minor_ = kMinor[minors_.Draw(rng_)];
    spot_ = kSpots[spots_.Draw(rng_)];
  }

  // A setting, then action, talk and thought until the scene has had its
  // turns or the chapter is long enough.
  void Scene(size_t minChars) {
    // Each opening starts with {T}, so filling it fixes the scene's time before a {W} in the same
    // template asks for weather.
    std::string opening = Fill(kOpenings[openings_.Draw(rng_)]);
    Sentences(opening, descriptions_, kDescriptions, rng_.Between(1, 3));
    Add(std::move(opening));
    // Length is checked between turns only, so an exchange is told to its end even when it passes
    // `minChars`.
    for (size_t turns = rng_.Between(5, 10); turns > 0 && chars_ < minChars; --turns) {
      // Out of ten: 0 to 3 is action, 4 to 6 talk, 7 and 8 thought, 9 description.
      const size_t kind = rng_.Below(10);
      std::string paragraph;
      if (kind < 4) {
        Sentences(paragraph, actions_, kActions, rng_.Between(1, 3));
        if (rng_.Below(10) < 3) Sentences(paragraph, descriptions_, kDescriptions, 1);
      } else if (kind < 7) {
        Talk();
        // Talk has added its own paragraphs, so the Add below must be skipped. The turn still
        // counts, as continue runs the loop's decrement.
        continue;
      } else if (kind < 9) {
        Sentences(paragraph, thoughts_, kThoughts, rng_.Between(1, 2));
      } else {
        Sentences(paragraph, descriptions_, kDescriptions, 2);
      }
      Add(std::move(paragraph));
    }
  }

  // One exchange, a paragraph for each line; the first line always names its
  // speaker, the others now and then.
  void Talk() {
    const Exchange& e = kExchanges[exchanges_.Draw(rng_)];
    const std::string& hero = book_.hero;
    const std::string& companion = book_.companion;
    std::string one, two;
    if (e.minor < 0) {
      const bool heroFirst = rng_.Below(2) == 0;
      one = heroFirst ? hero : companion;
      two = heroFirst ? companion : hero;
    } else {
      // The passer-by talks with the hero two times in three, otherwise with the companion.
      const std::string& other = rng_.Below(3) == 0 ? companion : hero;
      one = e.minor == 0 ? minor_ : other;
      two = e.minor == 0 ? other : minor_;
    }
    for (size_t i = 0; i < e.lines.size() && !e.lines[i].empty(); ++i) {
      const std::string said = "“" + Fill(e.lines[i]) + "”";
      const std::string& who = i % 2 == 0 ? one : two;
      // The first line rolls 1 or 2, never 0, so it always gets a speaker. Later lines roll 0 to
      // 2, and on 0 the speech stands alone, its speaker clear from the turns.
      const size_t form = i == 0 ? 1 + rng_.Below(2) : rng_.Below(3);
      if (form == 0) {
        Add(said);
      } else if (form == 1) {
        Add(who + std::string(kBefore[before_.Draw(rng_)]) + "：" + said);
      } else {
        Add(said + who + std::string(kAfter[after_.Draw(rng_)]) + "。");
      }
    }
  }

  // Appends up to `count` sentences of a pool, as long as the paragraph stays
  // within its length.
  template <size_t N>
  void Sentences(std::string& paragraph, Deck& deck, const std::array<std::string_view, N>& pool, size_t count) {
    // Stops at the first sentence that would make the paragraph too long. That sentence counts as
    // drawn and does not come back until its deck is reshuffled.
    for (size_t i = 0; i < count; ++i) {
      std::string sentence = Fill(pool[deck.Draw(rng_)]);
      // Both lengths are in characters, not bytes, and text already in the paragraph, such as a
      // scene's opening, counts too.
      if (CharCount(paragraph) + CharCount(sentence) > kMaxStoryParagraph) return;
      paragraph += sentence;
    }
  }

  // Paragraphs must go in through here, or the length that ends the scenes falls behind the text.
  // The count is taken before the move empties the string.
  void Add(std::string paragraph) {
    chars_ += CharCount(paragraph);
    paragraphs_.push_back(std::move(paragraph));
  }

  // Replaces slots from left to right in one pass; the text put in is not searched for slots
  // again. {T} and {W} also draw from their decks, so filling the same template twice can give
  // different text.
  std::string Fill(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      // A slot is exactly three bytes, a brace, a letter and a brace; anything else is copied byte
      // by byte. This cannot split a Chinese character wrongly, as no byte of a multibyte UTF-8
      // character equals an ASCII brace.
      if (text[i] != '{' || i + 2 >= text.size() || text[i + 2] != '}') {
        out += text[i++];
        continue;
      }
      switch (text[i + 1]) {
        case 'A':
          out += book_.hero;
          break;
        case 'B':
          out += book_.companion;
          break;
        case 'P':
          out += book_.place;
          break;
        case 'C':
          out += minor_;
          break;
        case 'Q':
          out += spot_;
          break;
        case 'O':
          out += "那" + object_;
          break;
        case 'o':
          out += object_;
          break;
        case 'T':
          // Kept for Weather: after 夜深了 (3, 0) a later {W} passes over the sun (1, 0) and may take
          // the full moon (3, 0). A template must therefore have its {T} before its {W}.
          time_ = kTimes[times_.Draw(rng_)];
          out += time_.text;
          break;
        case 'W':
          out += Weather().text;
          break;
        default:
          // An unknown letter stays in the text with its braces.
          out += text.substr(i, 3);
      }
      i += 3;
    }
    return out;
  }

  // A reference, so the book must outlive the Teller.
  const Book& book_;
  Rng rng_;
  Deck times_{kTimes.size()}, weather_{kWeather.size()}, spots_{kSpots.size()}, minors_{kMinor.size()},
      openings_{kOpenings.size()}, descriptions_{kDescriptions.size()}, actions_{kActions.size()},
      thoughts_{kThoughts.size()}, exchanges_{kExchanges.size()}, before_{kBefore.size()}, after_{kAfter.size()},
      endings_{kEndings.size()};
  std::string object_, minor_, spot_;
  Moment time_{"", 0, 0};  // the time the scene opened with
  std::vector<std::string> paragraphs_;
  // Characters in all paragraphs so far, kept by Add.
  size_t chars_ = 0;
};

}  // namespace

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others gives one for each
  // character. 那封旧信 is 12 bytes, 8 of them continuation bytes, so 4.
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> StoryParagraphs(const Book& book, uint64_t seed, size_t minChars) {
  return Teller(book, seed).Tell(minChars);
}

}  // namespace qb::demo
