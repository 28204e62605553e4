#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "platform/win32/StringConv.h"
#include "tests/support/HttpCallbackLog.h"
#include "tests/support/IcmpRequestWatch.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"
#include "tools/CdnReportReceiver.h"
#include "tools/HttpTestServer.h"
#include "zvnet/zvhttp.h"

namespace {

// Reports are switched on for the whole process (the switch is read once) by a data folder
// of its own whose config.ini tests point at their receiver.
// Threads and their kept-alive connections stay in the namespace they were started from, so
// every test runs in one private namespace (RunInside). Inside, the hosts file names only
// localhost, and the resolver points at loopback addresses where nothing answers: no query
// leaves the machine, and the report's DNS servers are 127.0.0.2 and 127.0.0.3.
class CReportEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ::setenv("ZVNET_APPDATA", folder.Root().c_str(), 1);
    PointAt(0);
    ns = std::make_unique<CNetNamespace>();
  }
  void TearDown() override {
    ns.reset();
    ::unsetenv("ZVNET_APPDATA");
  }
  // REPORT=1 and REPORT_HOST=127.0.0.1:<port> (none when port is 0).
  static void PointAt(uint16_t port) {
    std::ofstream(folder.Path("config.ini"), std::ios::trunc)
        << "[CFG]\nREPORT=1\n"
        << (port ? "REPORT_HOST=127.0.0.1:" + std::to_string(port) + "\n" : "");
  }
  static const CNetNamespace& Namespace() { return *ns; }
  static bool RunInside(const std::function<void()>& body) {
    return ns->RunOnThread(
        body,
        {{"/etc/hosts", "127.0.0.1 localhost\n"},
         {"/etc/resolv.conf", "nameserver 127.0.0.2\nnameserver 127.0.0.3\noptions timeout:1\n"}});
  }

 private:
  static inline CTempFolder folder;
  static inline std::unique_ptr<CNetNamespace> ns;
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new CReportEnvironment);

// One requesting thread that pumps its messages; call everything inside RunInside.
class CdnReportExportsTest : public testing::Test {
 protected:
  void SetUp() override { ZVNET_REQUIRE_NAMESPACE(CReportEnvironment::Namespace()); }

  // Starts the family, a worker, the server and the receiver (their sockets in the namespace),
  // and points the settings at the receiver.
  void Start() {
    ASSERT_EQ(ZvHttp::Init(), 0);
    ASSERT_EQ(ZvHttp::CreateWorker(&worker), 0);
    server = std::make_unique<CHttpTestServer>();
    receiver.Stop();  // a second Start restarts it
    ASSERT_TRUE(receiver.Start());
    CReportEnvironment::PointAt(receiver.Port());
  }
  // A file of 200 000 bytes from server software `software`, its head a little late so that
  // there is a first-response time to measure.
  static HttpTestResponse File(const std::string& software) {
    HttpTestResponse response = HttpTestResponse::Text(200, std::string(200000, 'z'));
    response.delayBeforeHeaders = std::chrono::milliseconds(50);
    return response.With("Server", software);
  }
  // Queues a file download of `url`; answers its task id.
  int Queue(const std::wstring& url, bool reportType) {
    tagDefHttpPar par;
    par.url = url;
    int taskId = 0;
    EXPECT_EQ(ZvHttp::DownloadInFile(&par, path, CHttpCallbackLog::Callback, 20000, &taskId,
                                     callbacks.Param(), worker, reportType),
              0);
    return taskId;
  }
  // Downloads `url` and waits until its report has been decided (PostRun logs after it).
  DOWNLOAD_ERRORCODE Download(const std::wstring& url, bool reportType) {
    const int before = log.Count("CHttpTask::PostRun  [");
    const int taskId = Queue(url, reportType);
    EXPECT_TRUE(PumpUntil([&] { return callbacks.HasTerminal(taskId); }, 20s));
    EXPECT_TRUE(WaitUntil([&] { return log.Count("CHttpTask::PostRun  [") > before; }, 20s));
    return callbacks.Terminal(taskId).code;
  }

  CTempFolder folder;
  const std::wstring path = folder.WidePath("file.bin");
  CCdnReportReceiver receiver;  // its socket is made by Start
  CLogCapture log;
  int worker = 0;
  std::unique_ptr<CHttpTestServer> server;
  CHttpCallbackLog callbacks;
};

// Makes every hop of a trace silent in the namespace for the life of the object.
struct CSilentEchoes {
  ~CSilentEchoes() { CReportEnvironment::Namespace().Sysctl(kKey, "0"); }
  static constexpr char kKey[] = "net/ipv4/icmp_echo_ignore_all";
  bool ok = CReportEnvironment::Namespace().Sysctl(kKey, "1");
};

}  // namespace

TEST_F(CdnReportExportsTest, ServerSoftwareDecidesOnlyForReportsNobodyAskedFor) {
  const struct {
    const char* software;
    bool asked;
    bool withEndpoint;
    const char* type;  // null: nothing is sent
  } cases[] = {
      {"nginx", false, true, nullptr},
      {"QMR/1.0", false, true, "0"},
      {"nginx", true, true, "1"},
      {"QMR/1.0", true, false, nullptr},
  };
  ASSERT_TRUE(CReportEnvironment::RunInside([&] {
    Start();
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.software << (c.asked ? " asked" : ""));
      server = std::make_unique<CHttpTestServer>();  // a new connection: timing is measured
      server->Serve("/file.bin", File(c.software));
      CReportEnvironment::PointAt(c.withEndpoint ? receiver.Port() : 0);
      const size_t before = receiver.Count();
      const std::wstring url = server->Url("/file.bin?v=1", "localhost");
      ASSERT_EQ(Download(url, c.asked), DOWNLOAD_OK);
      if (!c.type) {
        EXPECT_EQ(receiver.Count(), before);
        continue;
      }
      ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == before + 1; }, 20s));
      // The head comes 50 ms late, so the first-response time (dtime) is measured.
      const std::string query = WideToUtf8(receiver.Received().back());
      EXPECT_TRUE(std::regex_match(
          query, std::regex("pid=ime&type=" + std::string(c.type) +
                            R"(&fr=&rip=7F000001&cname=localhost&dnst=\d+&ldip1=7F000002&)"
                            R"(ldip2=7F000003&ctime=\d+&rtime=&dtime=([4-9]\d|\d{3,})&)"
                            R"(dsize=200000&dspeed=\d+\.00&tt=&hc=200&url=http%3A%2F%2F)"
                            "localhost%3A" +
                            std::to_string(server->Port()) +
                            R"(%2Ffile%2Ebin%3Fv%3D1&usrip=&trace=127\.0\.0\.1\[\d+\]&key=end)")))
          << query;
    }
    EXPECT_EQ(ZvHttp::Uninit(), 0);
  }));
  EXPECT_EQ(log.Count("CHttpTask::ReportCdnPerf  [pid=ime&type=0&fr=&rip=7F000001"), 1);
  EXPECT_TRUE(log.Contains("CHttpTask::ReportCdnPerf no REPORT_HOST in config.ini"));
}

// The report goes out over plain http and into the log: the URL's credentials stay behind.
TEST_F(CdnReportExportsTest, HostThatDoesNotResolveReportsDnsFailedAndAStopReportsNothing) {
  ASSERT_TRUE(CReportEnvironment::RunInside([&] {
    Start();
    EXPECT_EQ(Download(L"http://bob:s3cret@nosuch.zvnet.test:8080/file.bin", false),
              DOWNLOAD_FAILED);
    ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 1; }, 20s));
    EXPECT_EQ(receiver.Received()[0],
              L"pid=ime&type=0&fr=dns_failed&rip=&cname=&dnst=&ldip1=7F000002&ldip2=7F000003&"
              L"ctime=&rtime=&dtime=&dsize=&dspeed=&tt=&hc=&"
              L"url=http%3A%2F%2Fnosuch%2Ezvnet%2Etest%3A8080%2Ffile%2Ebin&usrip=&trace=&key=end");

    // A download stopped while its body is late: asked for or not, no report follows.
    HttpTestResponse late = File("QMR/1.0");
    late.delayBeforeBody = 2000ms;
    server->Serve("/late.bin", late);
    const int before = log.Count("CHttpTask::PostRun  [");
    const int taskId = Queue(server->Url("/late.bin"), true);
    ASSERT_TRUE(server->WaitForRequests(1, 10s));
    EXPECT_EQ(ZvHttp::StopTask(taskId), 0);
    EXPECT_TRUE(WaitUntil([&] { return log.Count("CHttpTask::PostRun  [") > before; }, 20s));
    EXPECT_EQ(receiver.Count(), 1u);
    EXPECT_EQ(ZvHttp::Uninit(), 0);
  }));
  EXPECT_TRUE(log.Contains("url=http%3A%2F%2Fnosuch%2Ezvnet%2Etest"));
  EXPECT_FALSE(log.Contains("s3cret"));
  EXPECT_FALSE(log.Contains("bob"));
}

// A silent trace would hold the worker for two minutes; closing the worker, or ending the
// family with the worker still open, ends it at once and sends nothing.
TEST_F(CdnReportExportsTest, ClosingTheWorkerOrEndingTheFamilyEndsARunningTraceAtOnce) {
  CSilentEchoes silent;
  ASSERT_TRUE(silent.ok);
  for (bool closeWorker : {true, false}) {
    SCOPED_TRACE(closeWorker ? "CloseWorker" : "Uninit");
    ASSERT_TRUE(CReportEnvironment::RunInside([&] {
      CIcmpRequestWatch requests;
      Start();
      server->Serve("/file.bin", File("nginx"));
      const int taskId = Queue(server->Url("/file.bin", "localhost"), true);
      ASSERT_TRUE(PumpUntil([&] { return callbacks.HasTerminal(taskId); }, 20s));
      ASSERT_TRUE(WaitUntil([&] { return requests.Count() >= 2; }, 20s)) << "the trace runs";
      const auto ending = std::chrono::steady_clock::now();
      EXPECT_EQ(closeWorker ? ZvHttp::CloseWorker(worker) : ZvHttp::Uninit(), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s) << "Close waits up to 30 s";
      EXPECT_EQ(receiver.Count(), 0u);
      if (closeWorker) {
        EXPECT_EQ(ZvHttp::Uninit(), 0);
      }
    }));
  }
  EXPECT_FALSE(log.Contains("thread can't be closed"));
}
