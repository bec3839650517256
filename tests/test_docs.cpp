// The documentation against the programs: the help and the manual list the
// same options and the same synopsis, every example block is marked, every
// relative link leads somewhere, and the examples marked as runnable run as
// written on the bundled scene.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::read_file;
using test_support::TempDir;

const std::string kRoot = SOURCE_DIR;

// The marks a shell block may carry after "sh"; only "run" blocks are run.
const std::set<std::string> kShellMarks = {"run", "long", "cluster", "own-files"};

struct Block {
  std::string info;  // the fence's info string: "sh run", "text", ...
  std::string body;
  int line = 0;  // of the opening fence, from 1
};

struct Page {
  std::string name;  // relative to the checkout: "README.md", "docs/velkaro.md"
  std::string text;
};

// README.md, HACKING.md, CHANGELOG.md and every page of docs/, in name order.
std::vector<Page> pages() {
  std::vector<std::string> names = {"README.md", "HACKING.md", "CHANGELOG.md"};
  std::vector<std::string> docs;
  if (DIR* dir = opendir((kRoot + "/docs").c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) docs.push_back("docs/" + name);
    }
    closedir(dir);
  }
  std::sort(docs.begin(), docs.end());
  names.insert(names.end(), docs.begin(), docs.end());
  std::vector<Page> result;
  for (const std::string& name : names) result.push_back({name, read_file(kRoot + "/" + name)});
  return result;
}

std::string page_text(const std::string& name) { return read_file(kRoot + "/" + name); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fenced blocks of a Markdown text (``` fences at the start of a line).
std::vector<Block> fenced_blocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    Block block;
    block.info = trimmed(lines[i].substr(3));
    block.line = static_cast<int>(i) + 1;
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) block.body += lines[i] + "\n";
    blocks.push_back(block);
  }
  return blocks;
}

// The text outside fenced blocks, so that a heading or link shown inside an
// example is not taken for one of the page's own.
std::string prose(const std::string& text) {
  std::string result;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside;
      result += "\n";
      continue;
    }
    result += (inside ? std::string() : line) + "\n";
  }
  return result;
}

// Option names in `text`: "--name" words and a bare "--".
std::set<std::string> option_names(const std::string& text) {
  static const std::regex option("(^|[\\s`,(])(--[a-z][a-z-]*|--)(?=[\\s`,)]|$)");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) names.insert((*it)[2]);
  return names;
}

// The options a program's --help lists: the lines of its option list, which
// begin with two spaces and "--".
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> names;
  for (const std::string& line : lines_of(help)) {
    if (line.rfind("  --", 0) != 0) continue;
    // The name part ends where the description starts: two spaces.
    const size_t description = line.find("  ", 2);
    const std::string head = line.substr(2, description == std::string::npos ? std::string::npos : description - 2);
    for (const std::string& name : option_names(head)) names.insert(name);
  }
  return names;
}

// The lines of a page's "## title" section, up to the next "## " heading.
std::vector<std::string> section(const std::string& text, const std::string& title) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : lines_of(prose(text))) {
    if (line.rfind("## ", 0) == 0) inside = line == "## " + title;
    else if (inside) lines.push_back(line);
  }
  return lines;
}

// The options with an entry in a manual page: the "### " headings of its
// Options section.
std::set<std::string> manual_options(const std::string& text) {
  std::set<std::string> names;
  for (const std::string& line : section(text, "Options")) {
    if (line.rfind("### ", 0) != 0) continue;
    for (const std::string& name : option_names(line.substr(4))) names.insert(name);
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

struct ProgramPage {
  std::string program;  // the binary
  std::string page;     // its manual page
};

std::vector<ProgramPage> program_pages() {
  return {{test_support::velkaro_binary(), "docs/velkaro.md"}, {test_support::dristel_binary(), "docs/dristel.md"}};
}

TEST(Docs, EveryOptionOfTheHelpHasAnEntryInTheManualAndTheOtherWayRound) {
  for (const ProgramPage& c : program_pages()) {
    SCOPED_TRACE(c.page);
    TempDir dir;
    const CommandResult help = test_support::run_program(c.program, {"--help"}, dir.path());
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> in_help = help_options(help.out);
    const std::set<std::string> in_manual = manual_options(page_text(c.page));
    ASSERT_FALSE(in_help.empty()) << help.out;
    std::set<std::string> missing;
    std::set_difference(in_help.begin(), in_help.end(), in_manual.begin(), in_manual.end(),
                        std::inserter(missing, missing.end()));
    std::set<std::string> extra;
    std::set_difference(in_manual.begin(), in_manual.end(), in_help.begin(), in_help.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty()) << "in the help, without an entry in " << c.page << ": " << joined(missing);
    EXPECT_TRUE(extra.empty()) << "entries of " << c.page << " that the help does not list: " << joined(extra);
  }
}

TEST(Docs, TheManualsSynopsisIsTheUsageLineOfTheHelp) {
  for (const ProgramPage& c : program_pages()) {
    SCOPED_TRACE(c.page);
    TempDir dir;
    const CommandResult help = test_support::run_program(c.program, {"--help"}, dir.path());
    ASSERT_EQ(help.status, 0) << help.err;
    const std::string first = lines_of(help.out).at(0);
    ASSERT_EQ(first.rfind("Use: ./", 0), 0u) << first;
    const std::string usage = first.substr(std::string("Use: ./").size());
    std::string synopsis;
    for (const Block& block : fenced_blocks(page_text(c.page))) {
      if (block.info == "text") {
        synopsis = block.body;
        break;
      }
    }
    const std::vector<std::string> lines = lines_of(synopsis);
    EXPECT_NE(std::find(lines.begin(), lines.end(), usage), lines.end())
        << "the synopsis of " << c.page << " lacks '" << usage << "':\n" << synopsis;
    EXPECT_NE(std::find(lines.begin(), lines.end(), usage.substr(0, usage.find(' ')) + " --help"), lines.end())
        << synopsis;
  }
}

TEST(Docs, EveryShellBlockSaysWhetherItRuns) {
  for (const Page& page : pages()) {
    for (const Block& block : fenced_blocks(page.text)) {
      EXPECT_FALSE(block.info.empty()) << page.name << ":" << block.line << ": a block without a type (sh MARK, text)";
      if (block.info.rfind("sh", 0) != 0) continue;
      const std::string mark = trimmed(block.info.substr(2));
      EXPECT_EQ(kShellMarks.count(mark), 1u)
          << page.name << ":" << block.line << ": shell block marked '" << mark
          << "', not one of run, long, cluster, own-files";
    }
  }
}

// GitHub's anchor of a heading: lower case, punctuation dropped, spaces to
// hyphens.
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  for (const char ch : heading) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c >= 0x80 || ch == '-' || ch == '_') anchor += static_cast<char>(std::tolower(c));
    else if (ch == ' ') anchor += '-';
  }
  return anchor;
}

std::set<std::string> anchors_of(const std::string& text) {
  std::set<std::string> anchors;
  for (const std::string& line : lines_of(prose(text))) {
    const size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') continue;
    anchors.insert(anchor_of(line.substr(hashes + 1)));
  }
  return anchors;
}

bool is_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

TEST(Docs, EveryRelativeLinkLeadsToAFileAndItsHeading) {
  static const std::regex link("\\]\\(([^)\\s]+)\\)");
  for (const Page& page : pages()) {
    const std::string text = prose(page.text);
    const size_t slash = page.name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : page.name.substr(0, slash + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1];
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const std::string path = file.empty() ? page.name : folder + file;
      ASSERT_TRUE(is_file(kRoot + "/" + path)) << page.name << " links to " << target << ", which is not there";
      if (hash == std::string::npos) continue;
      const std::string anchor = target.substr(hash + 1);
      EXPECT_EQ(anchors_of(page_text(path)).count(anchor), 1u)
          << page.name << " links to " << target << ": " << path << " has no heading '" << anchor << "'";
    }
  }
}

void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A scratch checkout as `make demo` leaves it: the bundled data, the
// scripts, and the programs at build/velkaro/velkaro and build/dristel/dristel.
void lay_out_checkout(const TempDir& dir) {
  make_link(kRoot + "/data", dir.file("data"));
  make_link(kRoot + "/scripts", dir.file("scripts"));
  for (const std::string folder : {"build", "build/velkaro", "build/dristel"}) {
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0) << folder;
  }
  make_link(test_support::velkaro_binary(), dir.file("build/velkaro/velkaro"));
  make_link(test_support::dristel_binary(), dir.file("build/dristel/dristel"));
}

TEST(Docs, RunnableExamplesRunAsWrittenOnTheBundledScene) {
  // The programs on the path, as the README has the reader put them; the
  // batch script's program named, since its scripts folder here is a link.
  const std::string prelude =
      "export PATH=\"$PWD/build/velkaro:$PWD/build/dristel:$PATH\"\n"
      "export VELKARO=\"$PWD/build/velkaro/velkaro\"\n";
  for (const Page& page : pages()) {
    std::vector<Block> runnable;
    for (const Block& block : fenced_blocks(page.text)) {
      if (block.info == "sh run") runnable.push_back(block);
    }
    if (runnable.empty()) continue;
    // One scratch checkout a page: its later blocks may use what earlier ones made.
    TempDir dir;
    lay_out_checkout(dir);
    for (const Block& block : runnable) {
      const CommandResult result = test_support::run_command(
          "timeout 300 bash -e -o pipefail -c " + test_support::shell_quote(prelude + block.body), dir.path());
      EXPECT_EQ(result.status, 0) << page.name << ":" << block.line << ":\n"
                                  << block.body << "--- standard output:\n"
                                  << result.out << "--- standard error:\n"
                                  << result.err;
    }
  }
  // The README's recipes are runnable: a lost mark would leave them unchecked.
  int readme_blocks = 0;
  for (const Block& block : fenced_blocks(page_text("README.md"))) readme_blocks += block.info == "sh run";
  EXPECT_GE(readme_blocks, 3) << "the README's first steps and recipes should be marked 'sh run'";
}

}  // namespace
