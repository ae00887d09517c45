#include "cli/commands.h"

#include <iostream>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/duowan.h"
#include "harvest/fetch.h"
#include "harvest/intro.h"
#include "platform/http_client.h"

namespace qb::cli {

const Folders& Context::folders() {
  if (!folders_) {
    std::string error;
    folders_ = ResolveFolders(home_, ProgramFolder(), &error);
    if (!folders_) throw std::runtime_error(error);
  }
  return *folders_;
}

const Settings& Context::settings() {
  if (!settings_) {
    EnsureFolder(folders().setDir);
    settings_ = LoadSettings(folders().setDir);
  }
  return *settings_;
}

namespace {

// Takes "--name VALUE" out of args; nullopt when absent.
std::optional<std::string> TakeOption(std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
    std::string value = args[i + 1];
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return value;
  }
  return std::nullopt;
}

const Site* SiteArgument(const std::string& text) {
  const Site* site = SiteByArgument(text);
  if (!site) throw UsageError("unknown site \"" + text + "\" (a code 1-4 or 多玩, 小说阅读网, 言情小说吧, 飞库)");
  return site;
}

void Fetch(Context& ctx, std::vector<std::string>& args) {
  const Site* site = nullptr;
  if (auto s = TakeOption(args, "--site")) site = SiteArgument(*s);
  if (args.size() != 1) throw UsageError("fetch needs one address");
  HttpClient client(HttpOptions::Shared());
  std::string page;
  FetchSitePage(client, args[0], site, page);
  ctx.out << GbkToUtf8(page);
  ctx.out.flush();
}

void Intro(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("intro needs a site and an address");
  const Site* site = SiteArgument(args[0]);
  const std::string address = Utf8ToGbk(args[1]);
  const Folders& folders = ctx.folders();
  const Settings& settings = ctx.settings();
  EnsureFolder(folders.seeDir);
  HttpClient client(HttpOptions::Shared());
  const auto text = FetchIntroText(*site, settings, client, folders.appDir, address);
  if (!text) throw std::runtime_error(args[1] + ": the introduction could not be fetched");
  const std::string path = IntroFilePath(folders.seeDir, *site, address);
  if (!WriteIntroFile(path, *text)) throw std::runtime_error("cannot write " + GbkToUtf8(path));
  ctx.out << GbkToUtf8(*text);
  ctx.out.flush();
}

void Search(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("search needs one keyword");
  const Settings& settings = ctx.settings();
  HttpClient client(HttpOptions::Shared());
  std::string page;
  FetchSitePage(client, DuowanSearchUrl(settings, Utf8ToGbk(args[0])), SiteByCode(1), page);
  const SearchResults found = CutDuowanSearch(page, settings.site1Base);
  for (size_t i = 0; i < found.results.names.size(); ++i) {
    ctx.out << GbkToUtf8(found.results.names[i]) << '\t' << GbkToUtf8(found.results.addresses[i]) << '\n';
  }
  ctx.out.flush();
  if (found.noneFound) ctx.err << "没找到\n";
}

void PrintHelp(std::ostream& out) {
  out << "Usage: quillbay-cli [--home DIR] COMMAND [ARGUMENTS]\n"
         "       quillbay-cli --help | --version\n\n"
         "Quillbay's headless front end: the program's own harvesting code, on the terminal.\n"
         "Texts are printed in UTF-8.\n\n"
         "Options:\n"
         "  --home DIR   use DIR as the program folder (catalogue, settings, caches)\n"
         "  --help       show this text\n"
         "  --version    show the version\n\n"
         "Commands:\n";
  for (const auto& c : Commands()) {
    std::string head = "  " + c.name + (c.usage.empty() ? "" : " " + c.usage);
    out << head << "\n      " << c.summary << "\n";
  }
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"fetch", "URL [--site N]",
       "fetch one page with the shared client's settings and print it; --site 1 (多玩) decodes it from UTF-8",
       Fetch},
      {"intro", "SITE ADDRESS",
       "fetch a book's introduction, write it to the cache under see/ and print it; SITE is a code 1-4 or a display "
       "name",
       Intro},
      {"search", "KEYWORD", "search the 多玩 site for serials and print one \"name<TAB>address\" line per result",
       Search},
  };
  return commands;
}

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    std::optional<std::filesystem::path> home;
    if (auto h = TakeOption(args, "--home")) home = *h;
    if (args.empty()) {
      PrintHelp(err);
      return 1;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      PrintHelp(out);
      return 0;
    }
    if (args[0] == "--version") {
      out << "quillbay-cli " << QB_VERSION << "\n";
      return 0;
    }
    for (const auto& c : Commands()) {
      if (c.name != args[0]) continue;
      args.erase(args.begin());
      Context ctx(home, out, err);
      c.run(ctx, args);
      return 0;
    }
    throw UsageError("unknown command \"" + args[0] + "\" (see --help)");
  } catch (const std::exception& e) {
    err << "quillbay-cli: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qb::cli
