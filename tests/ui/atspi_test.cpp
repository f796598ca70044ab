// The window as a screen reader (Orca) reads it: the real trawlex program on an X
// server of its own (Xvfb, openbox) with a D-Bus session and the AT-SPI registry,
// read through pyatspi (tests/ui/atspi_dump.py). Skipped where these are missing;
// scripts/setup.sh installs them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "tests/host/trawlex_program.h"
#include "tests/support/x_session.h"

using namespace trawlex_program;

namespace {

// The AT-SPI bus launcher that SetUp requires to be executable; when it is not, the test skips and
// names this path.
const char kBusLauncher[] = "/usr/libexec/at-spi-bus-launcher";
// The interpreter that SetUp uses to check that pyatspi imports, and that Read uses to run the
// dump script.
const char kPython[] = "/usr/bin/python3";

// One object the dump printed, taken from the tab-separated fields 1 to 4 of its line.
struct Node {
  std::string role, name, text, value;
};

// What the dump printed: the objects, and the cells of each table by its name.
struct Tree {
  std::vector<Node> nodes;
  // Table name, then (row, column), to the cell's text.
  std::map<std::string, std::map<std::pair<int, int>, std::string>> cells;

  // Returns the first match in dump order, as a pointer into nodes that stays valid only while
  // nodes is not changed.
  const Node* Find(const std::string& role, const std::string& name) const {
    for (const Node& n : nodes)
      if (n.role == role && n.name == name) return &n;
    return nullptr;
  }
  // Counts every match, for names that more than one object carries.
  std::size_t Count(const std::string& role, const std::string& name) const {
    std::size_t count = 0;
    for (const Node& n : nodes) count += n.role == role && n.name == name;
    return count;
  }
};

// Each line is split on tabs. A line whose first field is "cell" goes to the table named by the
// last "table" node before it. For example, "cell\t0\t1\t/spool/x" after a table named "Recent
// activity log" stores cells["Recent activity log"][{0,1}] = "/spool/x". Any other line becomes a
// Node, and its first field is dropped.
Tree Parse(const std::string& dump) {
  Tree tree;
  std::string table;
  std::stringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    while (f.size() < 5) f.push_back("");
    if (f[0] == "cell") {
      tree.cells[table][{std::atoi(f[1].c_str()), std::atoi(f[2].c_str())}] = f[3];
      continue;
    }
    tree.nodes.push_back({f[1], f[2], f[3], f[4]});
    if (f[1] == "table") table = f[2];
  }
  return tree;
}

class ScreenReader : public TrawlexProgram {
 protected:
  // Each check runs only while nothing is missing yet, so the skip message names the first missing
  // tool. The X session starts before the bus, because the launcher needs its display.
  void SetUp() override {
    TrawlexProgram::SetUp();
    std::vector<std::string> tools = x_session::XSession::Tools();
    tools.push_back("dbus-daemon");
    std::string missing = x_session::Missing(tools);
    if (missing.empty() && access(kBusLauncher, X_OK) != 0) missing = kBusLauncher;
    if (missing.empty() && system((std::string(kPython) + " -c 'import pyatspi' 2>/dev/null").c_str()) != 0)
      missing = "python3-pyatspi";
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(x.Start(root.path()));
    // A session bus of the test's own; the AT-SPI bus launcher gives the
    // accessibility bus on it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Spawn hands the pipe's write end to dbus-daemon as descriptor 3, and the daemon prints its
    // bus address there.
    bus = x_session::Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, root / "dbus.log", fds[1]);
    // The write end is closed here so that a dying daemon gives end of file, not a hang.
    close(fds[1]);
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (bus > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') bus_address += c;
    close(fds[0]);
    ASSERT_FALSE(bus_address.empty()) << ReadFile(root / "dbus.log");
    // env passes the bus address and display to the launcher without changing this process's own
    // environment.
    launcher = x_session::Spawn({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_address, "DISPLAY=" + x.display,
                                 kBusLauncher, "--launch-immediately"},
                                root / "atspi.log");
    ASSERT_GT(launcher, 0);
  }
  void TearDown() override {
    // trawlex is ended first, while the launcher, bus and X server it uses are still running.
    TrawlexProgram::TearDown();
    x_session::End(launcher);
    x_session::End(bus);
    x.Stop();
  }

  void StartTrawlex() {
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON makes Qt publish its accessibility tree on the bus without
    // an assistive tool asking for it.
    pid = Launch(prog, {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                        "DBUS_SESSION_BUS_ADDRESS=" + bus_address});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(MonitorStarted(30)) << Debug();
  }
  // What the screen reader reads of the window now.
  Tree Read() {
    std::string out;
    FILE* f = popen(("DBUS_SESSION_BUS_ADDRESS='" + bus_address + "' DISPLAY=" + x.display + " timeout 60 " + kPython +
                     " " + TEST_SOURCE_DIR + "/ui/atspi_dump.py Trawlex 2>/dev/null")
                        .c_str(),
                    "r");
    // An empty Tree makes every Find fail, so WaitFor callers simply try again.
    if (!f) return {};
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    pclose(f);
    return Parse(out);
  }

  x_session::XSession x;
  pid_t bus = -1, launcher = -1;
  std::string bus_address;
};

TEST_F(ScreenReader, ReadsTheCountersTheListsAndTheSettings) {
  WriteIni(TrivialClassifier() + "[settings]\nSpamAction=3\n");
  StartTrawlex();
  WriteFile(spool + "first.msg", "Subject: one\n\nbody\n");
  // Waiting for the first log entry before dropping the second fixes their order in the
  // recent-activity list.
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 30)) << Debug();
  WriteFile(spool + "second.msg", "Subject: two\n\nbody\n");
  ASSERT_TRUE(WaitFor([&] { return LogHas(2); }, 30)) << Debug();

  // The counters, each read with its caption.
  Tree tree;
  // Read is repeated because the accessibility tree can lag behind the window. The last tree read
  // stays in tree for the failure message.
  ASSERT_TRUE(WaitFor([&] { return (tree = Read()).Find("label", "Processed messages: 2"); }, 30))
      << tree.nodes.size() << " objects read";
  struct Expected {
    const char* role;
    const char* name;
  } expected[] = {
      {"label", "Spam messages: 2"},          {"label", "Non spam messages: 0"},
      {"label", "Skipped messages: 0"},       {"label", "Ignored messages: 0"},
      {"filler", "State: watching"},          {"label", "Status overview"},
      {"push button", "Status overview"},     {"push button", "Recent activity log"},
      {"push button", "Program settings"},    {"push button", "Spam Assassin settings"},
      {"push button", "Stop monitor"},        {"push button", "Import (test) files"},
      {"push button", "Clear screen"},        {"push button", "Edit SA User prefs"},
      {"table", "Message queue"},             {"table", "Recent activity log"},
      {"spin button", "Keep maximimum"},      {"spin button", "Spam points"},
      {"check box", "Also monitor subdirectories."},
      {"radio button", "Ignore messages and do only logging."},
      {"push button", "Browse for a folder: Directory to monitor"},
  };
  for (const Expected& e : expected) EXPECT_TRUE(tree.Find(e.role, e.name)) << e.role << " " << e.name;
  // Two objects carry this name.
  EXPECT_EQ(tree.Count("push button", "Apply settings"), 2u);
  const Node* meter = tree.Find("progress bar", "Spam meter: 100%");
  ASSERT_TRUE(meter);
  EXPECT_EQ(std::atof(meter->value.c_str()), 100.0);
  const Node* folder = tree.Find("text", "Directory to monitor");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->text, spool);
  const Node* last = nullptr;
  // Keeps the last matching label in dump order, not the first.
  for (const Node& n : tree.nodes)
    if (n.role == "label" && n.name.rfind("Last result: ", 0) == 0) last = &n;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "Last result: Spam message ignored.");

  // The rows of the recent-activity list, newest first, cell by cell.
  auto& rows = tree.cells["Recent activity log"];
  // rows[] inserts and returns empty text for a cell the dump did not print, so an absent cell
  // compares as "".
  auto cell = [&](int row, int column) { return rows[std::make_pair(row, column)]; };
  EXPECT_EQ(cell(0, 1), spool + "second.msg");
  EXPECT_EQ(cell(1, 1), spool + "first.msg");
  EXPECT_EQ(cell(0, 3), "Spam message ignored.");
  EXPECT_EQ(cell(0, 6), "two");
  EXPECT_EQ(cell(1, 6), "one");
  EXPECT_EQ(cell(2, 1), "") << "the blank row below the entries";
}

}  // namespace
