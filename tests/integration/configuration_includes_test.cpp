// Where the <include> elements of a configuration file lead: names read from small files as
// fontconfig reads them, hostile files that must neither block nor load anything else, and the
// monitor noticing a directory that an include adds.
#include "platform/linux/catalogue/configuration_includes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/catalogue/configuration_limit.h"
#include "platform/linux/catalogue/open_guard.h"
#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Generous: every call here takes milliseconds, the largest fixture and the expansion included.
constexpr std::chrono::seconds kCallDeadline{20};

// What includedPaths gives, or nothing if it has not returned by the deadline: it runs on a thread
// of its own, which is left behind if it blocks, so that the test fails instead of hanging.
std::optional<Paths> includedPathsWithin(const fs::path& file) {
  auto result = std::make_shared<std::promise<Paths>>();
  std::future<Paths> future = result->get_future();
  std::thread([result, name = file.string()] {
    try {
      result->set_value(platform::includedPaths(name));
    } catch (...) {
      result->set_exception(std::current_exception());
    }
  }).detach();
  if (future.wait_for(kCallDeadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::string withoutLeadingSlash(const std::string& path) { return path.substr(1); }

std::string configuration(const std::string& body, const std::string& doctype = "") {
  return "<?xml version=\"1.0\"?>\n" + doctype + "<fontconfig>\n" + body + "\n</fontconfig>\n";
}

// A relative name in each directory of FONTCONFIG_PATH (the fixture sets two), then /etc/fonts.
Paths inSearchPath(const std::string& root, const std::string& name) {
  return {root + "/first/" + name, root + "/second/" + name, "/etc/fonts/" + name};
}

struct IncludedPathsTest : ::testing::Test {
  void SetUp() override {
    fontconfig.adoptInThisProcess();
    ::setenv("FONTCONFIG_PATH", (root + "/first:" + root + "/second").c_str(), 1);
  }
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path file = fontconfig.root / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  IsolatedFontconfig fontconfig;
  std::string root = fontconfig.root.string();
};

// One configuration file and the paths its includes lead to, in their order; `root` is the
// temporary directory, HOME and XDG_CONFIG_HOME below it as IsolatedFontconfig sets them.
struct IncludeCase {
  const char* name;
  std::string (*text)(const std::string& root);
  Paths (*expected)(const std::string& root);
};
void PrintTo(const IncludeCase& included, std::ostream* out) { *out << included.name; }

const IncludeCase kIncludeCases[] = {
    {"PlainNameNotTheCommentedOutOne",
     [](const std::string& r) {
       return configuration("<!-- <include>" + r + "/old.conf</include> -->\n" +
                            "<include ignore_missing=\"yes\">" + r + "/a.conf</include>");
     },
     [](const std::string& r) { return Paths{r + "/a.conf"}; }},
    {"SlashesSpelledAsCharacterReferences",
     [](const std::string& r) {
       return configuration("<include>&#x2F;" + withoutLeadingSlash(r) + "/x/extra.conf</include>" +
                            "<include>&#47;" + withoutLeadingSlash(r) +
                            "&#47;decimal.conf</include>");
     },
     [](const std::string& r) {
       return Paths{r + "/x/extra.conf", r + "/decimal.conf"};
     }},
    {"CdataSection",
     [](const std::string& r) {
       return configuration("<include><![CDATA[" + r + "/a&b<c>.conf]]></include>");
     },
     [](const std::string& r) { return Paths{r + "/a&b<c>.conf"}; }},
    {"PredefinedEntities",
     [](const std::string& r) {
       return configuration("<include>" + r + "/fonts&amp;more&lt;&gt;&quot;&apos;.conf</include>");
     },
     [](const std::string& r) { return Paths{r + "/fonts&more<>\"'.conf"}; }},
    {"EntityOfTheInternalSubset",
     [](const std::string& r) {
       return configuration("<include>&dir;/e.conf</include>",
                            "<!DOCTYPE fontconfig [ <!ENTITY dir \"" + r + "\"> ]>\n");
     },
     [](const std::string& r) { return Paths{r + "/e.conf"}; }},
    {"XdgPrefixBelowTheUsersConfigurationDirectory",
     [](const std::string&) {
       return configuration(
           "<include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/fonts.conf</include>"
           "<include prefix=\"&#120;dg\">user.conf</include>");
     },
     [](const std::string& r) {
       return Paths{r + "/xdg-config/fontconfig/fonts.conf", r + "/xdg-config/user.conf"};
     }},
    {"TildeBelowHome",
     [](const std::string&) { return configuration("<include>~/t.conf</include>"); },
     [](const std::string& r) { return Paths{r + "/home/t.conf"}; }},
    {"RelativeNameInEverySearchDirectory",
     [](const std::string&) { return configuration("<include>conf.d</include>"); },
     [](const std::string& r) { return inSearchPath(r, "conf.d"); }},
    // fontconfig keeps the whitespace around a name: this one is relative, not absolute.
    {"WhitespaceIsPartOfTheName",
     [](const std::string& r) { return configuration("<include>\n  " + r + "/a.conf</include>"); },
     [](const std::string& r) { return inSearchPath(r, "\n  " + r + "/a.conf"); }},
    // The text directly inside <include> is its name, wherever the element is.
    {"TextAroundAnElementInsideAndAnIncludeInsideAnother",
     [](const std::string& r) {
       return configuration("<include>" + r + "/a<dir>" + r + "/fonts</dir>.conf</include>" +
                            "<match><include>" + r + "/b.conf</include></match>");
     },
     [](const std::string& r) {
       return Paths{r + "/a.conf", r + "/b.conf"};
     }},
    {"EmptyNameIsTheStartingFile",
     [](const std::string&) { return configuration("<include ignore_missing=\"yes\"></include>"); },
     [](const std::string& r) { return Paths{r + "/fonts.conf"}; }},
    {"IncludeAfterTheFirstMebibyte",
     [](const std::string& r) {
       return configuration("<include>" + r + "/early.conf</include>\n<!--" +
                            std::string(3 << 19, 'x') + "-->\n<include>" + r +
                            "/late.conf</include>");
     },
     [](const std::string& r) {
       return Paths{r + "/early.conf", r + "/late.conf"};
     }},
    // fontconfig stops at the fault, having followed the includes that ended before it.
    {"MalformedAfterAnInclude",
     [](const std::string& r) {
       return configuration("<include>" + r + "/a.conf</include> & <include>" + r +
                            "/b.conf</include>");
     },
     [](const std::string& r) { return Paths{r + "/a.conf"}; }},
    {"MalformedBeforeAnyInclude",
     [](const std::string& r) { return "<<fontconfig><include>" + r + "/a.conf</include>"; },
     [](const std::string&) { return Paths{}; }},
    {"UnclosedInclude",
     [](const std::string& r) { return "<fontconfig><include>" + r + "/a.conf"; },
     [](const std::string&) { return Paths{}; }},
};

struct IncludeCaseTest : IncludedPathsTest, ::testing::WithParamInterface<IncludeCase> {};

TEST_P(IncludeCaseTest, LeadsWhereFontconfigLooks) {
  const fs::path file = write("case.conf", GetParam().text(root));
  const std::optional<Paths> paths = includedPathsWithin(file);
  ASSERT_TRUE(paths.has_value()) << "no answer within the deadline";
  EXPECT_EQ(*paths, GetParam().expected(root));
}

INSTANTIATE_TEST_SUITE_P(Cases, IncludeCaseTest, ::testing::ValuesIn(kIncludeCases),
                         [](const auto& included) { return std::string(included.param.name); });

// An external entity and the external DTD would name other paths if they were read.
TEST_F(IncludedPathsTest, NeverReadsExternalEntitiesOrTheDtd) {
  write("secret.txt", "-from-an-external-entity");
  write("evil.dtd", "<!ENTITY fromDtd \"-from-the-dtd\">");
  const fs::path file =
      write("case.conf", configuration("<include>" + root + "/a&external;.conf</include>" +
                                           "<include>" + root + "/b&fromDtd;.conf</include>",
                                       "<!DOCTYPE fontconfig SYSTEM \"" + root + "/evil.dtd\" [\n" +
                                           "  <!ENTITY external SYSTEM \"" + root +
                                           "/secret.txt\">\n" + "]>\n"));
  EXPECT_EQ(includedPathsWithin(file), (Paths{root + "/a.conf", root + "/b.conf"}));
}

// Entities nested ten deep would expand to 10^10 bytes: the parse stops at the limit, with the
// include before them.
TEST_F(IncludedPathsTest, StopsAnEntityExpansionBlowup) {
  std::string entities = "<!DOCTYPE fontconfig [\n  <!ENTITY e0 \"xxxxxxxxxx\">\n";
  for (int level = 1; level <= 9; ++level) {
    entities += "  <!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) entities += "&e" + std::to_string(level - 1) + ";";
    entities += "\">\n";
  }
  entities += "]>\n";
  const fs::path file =
      write("case.conf",
            configuration("<include>" + root + "/before.conf</include><include>" + root +
                              "/&e9;.conf</include><include>" + root + "/after.conf</include>",
                          entities));
  EXPECT_EQ(includedPathsWithin(file), Paths{root + "/before.conf"});
}

// Each would block a reader or never end; a named pipe has no writer, and is given one after the
// call so that a reader blocked on it can end.
TEST_F(IncludedPathsTest, NothingFromWhatIsNotARegularFile) {
  const fs::path pipe = fontconfig.root / "pipe.conf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& file :
       {pipe, fs::path("/dev/zero"), fontconfig.root, fontconfig.root / "missing.conf"}) {
    EXPECT_EQ(includedPathsWithin(file), Paths{}) << file;
  }
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

// fontconfig refuses a configuration file longer than a load reads of one, as a file it cannot
// read: neither one merely large nor one that a file system makes up without end includes
// anything, and neither is read for ever.
TEST_F(IncludedPathsTest, NothingFromAFileLongerThanAConfiguration) {
  const fs::path large =
      write("large.conf", configuration("<include>" + root + "/a.conf</include><!--" +
                                        std::string(5 << 20, 'x') + "-->"));
  EXPECT_EQ(includedPathsWithin(large), Paths{});
  StallingFs stalling(fontconfig.root / "backing", fontconfig.root / "mount");
  FONTPULSE_REQUIRE_FUSE(stalling);
  std::ofstream(stalling.backing() / "endless.conf").flush();
  stalling.endless("/endless.conf");
  EXPECT_EQ(includedPathsWithin(stalling.mountpoint() / "endless.conf"), Paths{});
}

// While a load reads its configuration, a file gives no more than the longest configuration, even
// where its size says less (a file system that makes up what it gives): fontconfig's read then
// fails, and it refuses the file as one it cannot read.
TEST_F(IncludedPathsTest, AConfigurationIsReadNoFurtherThanTheLongest) {
  const fs::path file =
      write("long.conf", std::string(platform::kLargestConfigurationFile + 1, ' '));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  platform::limitConfigurationFiles(true);
  std::size_t total = 0;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  const int error = errno;
  platform::limitConfigurationFiles(false);
  ::close(fd);
  EXPECT_EQ(n, -1) << "read to the end of a file longer than a configuration";
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(total, platform::kLargestConfigurationFile);
}

// Nothing watches a file that does not exist yet in a directory that nothing else is read from:
// only the catalogue's own reading of the include shows that it was created. It is created after
// the first tick, from which on the catalogue trusts what it keeps, so only a fingerprint that
// covers it makes the next tick load afresh.
TEST(IncludedConfigurationTest, DirectoryAddedByAnIncludeSpelledWithReferencesShowsAtTheNextPoll) {
  IsolatedFontconfig fontconfig;
  const IsolatedFontconfig elsewhere;
  const fs::path included = elsewhere.root / "more.conf";
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  std::ofstream(fontconfig.config) << configuration(
      "<dir>" + fontconfig.fonts.string() + "</dir><include ignore_missing=\"yes\">&#x2F;" +
      withoutLeadingSlash(included.string()) + "</include><cachedir>" + fontconfig.cache.string() +
      "</cachedir>");

  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'500)), std::vector<std::string>{})
      << "a line before anything changed";

  installFont(testFont("DejaVuSerif.ttf"), elsewhere.fonts / "serif.ttf");
  const fs::path staged = elsewhere.root / ".more.conf.new";
  std::ofstream(staged) << configuration("<dir>" + elsewhere.fonts.string() + "</dir>");
  fs::rename(staged, included);
  const std::optional<std::string> line = monitor.readLine(milliseconds(8'000));
  ASSERT_TRUE(line.has_value()) << "no line by the next tick\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  EXPECT_EQ(monitor.standardError(), "");
}

}  // namespace
}  // namespace fontpulse::testing
