/*
 * Runs the built tools and the demo script as child processes and checks their exit status,
 * standard output and standard error. runTool() serves the runs that end by themselves; the last
 * test drives a host directly, since the host has to stay up while a phone connects to it.
 * Standard output comes line by line through a pipe, standard error through a file that is read
 * after the end. VC_BIN_DIR and VC_SOURCE_DIR say where the tools and the script are, so the tools
 * must be built before these tests run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

// The three tools as a person meets them: a command line they do not take ends at once with exit
// status 2 and one line "tool: what is wrong; what to do"; --help lists the exit codes.
namespace {

// The limit for a single wait, be it for a line or for the exit, so a run that keeps printing may
// take longer in all.
constexpr auto kWait = std::chrono::seconds(20);

struct ToolRun {
  // An empty optional equals no number, so a tool that hangs or crashes fails a comparison such as
  // EXPECT_EQ(run.status, 2) without a check of its own.
  std::optional<int> status;  // the exit status; none when it did not end in time or was signalled
  std::string out;
  std::string err;
};

// argv[0] is the bare name of a built tool or the path of a script. When the child cannot be
// started, the result has no status and empty texts.
ToolRun runTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
  TempDir dir;
  ChildProcess::Options options;
  options.argv = argv;
  // A bare name becomes a path in the build folder, so a tool of the same name installed on PATH
  // is not run by mistake.
  options.argv[0] = std::string(VC_BIN_DIR).append("/").append(argv[0]);
  options.environment = environment;
  options.pipeStdout = true;
  options.stderrPath = dir.path() + "/err";
  if (argv[0].find('/') != std::string::npos) {
    options.argv[0] = argv[0];  // a script of the tree, not a built tool
  }
  ToolRun result;
  std::unique_ptr<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) {
    return result;
  }
  // Output is drained before the wait for the exit: a child that fills the pipe blocks in its
  // write and would not end.
  while (const std::optional<std::string> line = child->readLine(kWait)) {
    result.out += *line + "\n";
  }
  const std::optional<int> status = child->wait(kWait);
  // wait() gives the raw status, which holds an exit code only after a normal end.
  if (status && WIFEXITED(*status)) {
    result.status = WEXITSTATUS(*status);
  }
  // The file goes away with dir at the return, so its text has to be taken here.
  result.err = readFile(options.stderrPath);
  return result;
}

struct BadLine {
  std::vector<std::string> argv;
  const char* says;  // a piece of the one line
};

TEST(ToolCommandLines, BadOnesFailAtOnceWithOneLineAndStatusTwo) {
  // The entries cover unknown options, missing values, values just past a limit (65536 is one
  // above the highest port) and options that need each other. A following option does not count as
  // a value, as with --token-file --headless. Port 0 is within the host's range but refused by the
  // phone.
  const std::vector<BadLine> cases = {
      {{"vcam-host", "--frobnicate"}, "unknown option --frobnicate"},
      {{"vcam-host", "--headless", "--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"vcam-host", "--port"}, "--port needs a whole number from 0 to 65535"},
      {{"vcam-host", "--port", "65536"}, "bad value \"65536\" for --port"},
      {{"vcam-host", "--token-file", "--headless"}, "--token-file needs a path"},
      {{"vcam-host", "--run-seconds", "-1"}, "bad value \"-1\" for --run-seconds"},
      {{"vcam-phone", "--frobnicate"}, "unknown option --frobnicate"},
      {{"vcam-phone", "--port", "0"}, "bad value \"0\" for --port"},
      {{"vcam-phone", "--codec", "vp8"}, "bad value \"vp8\" for --codec: it needs auto, h264 or h265"},
      {{"vcam-phone", "--source", "foo:bar"}, "bad value \"foo:bar\" for --source"},
      {{"vcam-phone", "--size", "1000x1001"}, "for --size: it needs WxH, even"},
      {{"vcam-phone", "--fault", "nonsense"}, "bad value \"nonsense\" for --fault"},
      {{"vcam-phone", "--send-to", "5000"}, "--send-to and --key-file go together; give both or neither"},
      {{"vcam-capture", "--frobnicate"}, "unknown option --frobnicate"},
      {{"vcam-capture", "--format", "RGB"}, "bad value \"RGB\" for --format: it needs YUY2, NV12, I420 or BGR"},
      {{"vcam-capture", "--seconds"}, "--seconds needs a number of seconds above 0"},
      {{"vcam-capture", "--seconds", "0"}, "bad value \"0\" for --seconds"},
      {{"vcam-capture", "--size", "720"}, "bad value \"720\" for --size"},
      {{"vcam-capture", "--node-name", ""}, "the node name is empty; give --node-name a name"},
  };
  for (const BadLine& c : cases) {
    std::string shown;
    for (const std::string& word : c.argv) {
      shown += word + " ";
    }
    // Names the command line in the message of any check that fails below.
    SCOPED_TRACE(shown);
    const ToolRun run = runTool(c.argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "") << "nothing on standard output";
    // The message starts with the bare name, although the tool was started by its full path.
    const std::string prefix = c.argv[0] + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0U) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; "), std::string::npos) << "no advice: " << run.err;
    // The first newline has to be the last character, so there is one line and it is terminated.
    // With empty text both sides would be npos and agree; the checks above rule that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

// The demo checks every option before it builds or starts anything: each of these ends at once.
TEST(ToolCommandLines, DemoRefusesBadOptionsBeforeItStartsAnything) {
  // The slash in this path makes runTool() start the script itself instead of looking in the build
  // folder.
  const std::string demo = std::string(VC_SOURCE_DIR) + "/scripts/demo";
  // 1000x1000 is well formed and even, so that entry is about what the camera offers and not about
  // how a size is written.
  const std::vector<BadLine> cases = {
      {{demo, "--frobnicate"}, "unknown option --frobnicate"},
      {{demo, "--seconds"}, "--seconds needs a whole number of seconds above 0"},
      {{demo, "--seconds", "0"}, "bad value \"0\" for --seconds"},
      {{demo, "--seconds", "--keep"}, "--seconds needs"},
      {{demo, "--format", "RGB"}, "bad value \"RGB\" for --format: it needs YUY2, NV12, I420 or BGR"},
      {{demo, "--codec", "vp8"}, "bad value \"vp8\" for --codec"},
      {{demo, "--source", "foo:bar"}, "bad value \"foo:bar\" for --source"},
      {{demo, "--source", "file:/nonexistent/clip.mp4"}, "cannot read the video file"},
      {{demo, "--size", "1000x1000"}, "the camera offers no size \"1000x1000\": it offers 1280x720, 1920x1080"},
      {{demo, "--build", "/nonexistent"}, "no built tree in \"/nonexistent\""},
  };
  for (const BadLine& c : cases) {
    // An entry may be an option without a value, so the third word is read only when there is one.
    SCOPED_TRACE(c.argv[1] + " " + (c.argv.size() > 2 ? c.argv[2] : ""));
    const ToolRun run = runTool(c.argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("demo: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; see scripts/demo --help"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
  // Help that was asked for is a result and not an error: status 0, on standard output.
  const ToolRun help = runTool({demo, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--seconds N"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("set -euo"), std::string::npos) << "shell code in the help: " << help.out;
}

TEST(ToolCommandLines, HelpListsTheExitCodesAndSucceeds) {
  for (const char* tool : {"vcam-host", "vcam-phone", "vcam-capture"}) {
    SCOPED_TRACE(tool);
    const ToolRun run = runTool({tool, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: ", 0), 0U) << run.out;
    EXPECT_NE(run.out.find("Exit status: 0 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 a bad command line"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// A source that cannot be opened is the phone's own fault: it says so and ends before it reaches for
// a host (none listens on the port given).
TEST(ToolCommandLines, PhoneWithASourceThatCannotBeOpenedFailsBeforeConnecting) {
  // The folder is new and empty, so neither path below can exist.
  TempDir dir;
  for (const std::string& source : {"file:" + dir.path() + "/missing.mp4", "v4l2:" + dir.path() + "/video9"}) {
    SCOPED_TRACE(source);
    const ToolRun run = runTool({"vcam-phone", "--token", "unused-token", "--port", "1", "--source", source});
    // Status 1 and not 2: the command line is well formed, and the failure comes from carrying it
    // out.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("\"connected\""), std::string::npos) << run.out;
    // The failure has to show twice, as an event on standard output for a program and as a line on
    // standard error for a person.
    EXPECT_NE(run.out.find("\"phone\":\"error\""), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("vcam-phone: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find("cannot open the source " + source), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("check --source"), std::string::npos) << run.err;
  }
}

// Without the user's PipeWire session no application can see the camera: the host says so at start
// and tells the phone, which ends with a failure instead of waiting for ever.
TEST(ToolCommandLines, HostWithoutAPipeWireSessionSaysSoAndTellsThePhone) {
  // An empty runtime folder hides the user's own session, so the test also holds on a desktop
  // where PipeWire runs.
  TempDir runtime;
  const std::vector<std::string> noSession = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                              "PIPEWIRE_RUNTIME_DIR=" + runtime.path(), "PIPEWIRE_REMOTE=pipewire-0",
                                              "XDG_CONFIG_HOME=" + runtime.path() + "/config"};
  constexpr char kToken[] = "no-session-token-0123456789";
  ChildProcess::Options hostOptions;
  // With port 0 the host listens on a free port of the system's choice, which the test reads from
  // the listening event, so runs side by side do not collide.
  hostOptions.argv = {
      std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken, "--headless", "--auto-connect"};
  hostOptions.environment = noSession;
  // Standard input is kept for the quit command that ends the host.
  hostOptions.pipeStdin = true;
  hostOptions.pipeStdout = true;
  hostOptions.stderrPath = runtime.path() + "/host.err";
  std::unique_ptr<ChildProcess> host = ChildProcess::spawn(hostOptions);
  ASSERT_TRUE(host);
  // The camera's event is awaited before the listening one: the host has to report the lack of a
  // session without a phone having connected.
  const std::optional<std::string> unavailable = host->readUntil(R"("camera":"unavailable")", kWait);
  ASSERT_TRUE(unavailable) << readFile(hostOptions.stderrPath);
  EXPECT_NE(unavailable->find("no PipeWire session"), std::string::npos) << *unavailable;
  const std::optional<std::string> listening = host->readUntil(R"("link":"listening")", kWait);
  ASSERT_TRUE(listening);
  const size_t at = listening->find("\"port\":");
  ASSERT_NE(at, std::string::npos);
  // 7 is the length of "port": with its quotes and colon. stoi stops after the digits, so
  // "port":41234} gives 41234 whatever follows.
  const std::string port = std::to_string(std::stoi(listening->substr(at + 7)));

  const ToolRun phone = runTool({"vcam-phone", "--port", port, "--token", kToken, "--run-seconds", "20"}, noSession);
  EXPECT_EQ(phone.status, 1);
  EXPECT_NE(phone.out.find(R"("error":"no-camera")"), std::string::npos) << phone.out;
  EXPECT_NE(phone.err.find("no PipeWire session"), std::string::npos) << phone.err;

  ASSERT_TRUE(host->writeLine("quit"));
  // A raw wait status of 0 already means a normal exit with code 0, so no macro is needed.
  EXPECT_EQ(host->wait(kWait), 0);
  // Read after the host has ended, when its text is complete.
  EXPECT_NE(readFile(hostOptions.stderrPath).find("vcam-host: no PipeWire session"), std::string::npos);
}

}  // namespace
