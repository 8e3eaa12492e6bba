// The server against tecsim on a pseudo-terminal, through real sockets: the
// API's JSON against what the controller holds, writes with and without the
// token (the frames on the wire from tecsim's traffic log), the metrics
// under promtool, the page in a headless browser, and every kind of bad
// request the server refuses.
#include "protocol/modbus.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/tecsim_child.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string TempDir()
{
    char name[] = "/tmp/server-test-XXXXXX";
    const char* d = ::mkdtemp(name);
    return d ? d : "/tmp";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process whose standard output's first line is read; ended (only
// it) when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& env = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            if (!env.empty())
                ::setenv("XDG_CONFIG_HOME", env.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            firstLine += c;
        ::close(out[0]);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string firstLine;

private:
    pid_t m_pid = -1;
};

using Sim = testsupport::TecsimChild;

struct Reply {
    int status = 0;
    std::string head, body;
};

using testsupport::ConnectLoopback;

// Reads one answer (head and Content-Length body) within the deadline.
Reply ReadReply(int fd, double seconds = 10)
{
    Reply r;
    std::string data;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t headEnd = std::string::npos, length = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            r.head = data.substr(0, headEnd);
            const auto cl = r.head.find("Content-Length: ");
            length = cl == std::string::npos ? 0 : std::strtoul(r.head.c_str() + cl + 16, nullptr, 10);
            r.status = std::atoi(r.head.c_str() + 9);
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
            r.body = data.substr(headEnd + 4, length);
            return r;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Reply Raw(int port, const std::string& request)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return {};
    SendAll(fd, request);
    Reply r = ReadReply(fd);
    ::close(fd);
    return r;
}

Reply Get(int port, const std::string& path)
{
    return Raw(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

Reply Post(int port, const std::string& path, const std::string& body, const std::string& headers)
{
    return Raw(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                         headers + "\r\n" + body);
}

// The value of "key": ... in a JSON text after `after` (numbers and strings).
std::string Field(const std::string& json, const std::string& key, const std::string& after = "")
{
    std::size_t from = after.empty() ? 0 : json.find(after);
    if (from == std::string::npos)
        return "";
    const std::size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return "";
    std::size_t v = at + key.size() + 4;
    std::size_t e = json.find_first_of(",}", v);
    return json.substr(v, e - v);
}

std::string Write(int reg, int value)
{
    const comlink::ModbusFrame f =
        comlink::WriteFrame(1, static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(value));
    return Hex(f.b, 8);
}

bool IsWrite(const std::string& frame)
{
    return frame.size() > 4 && frame.substr(3, 2) == "06";
}

int RunTecctl(const std::string& dir, const std::vector<std::string>& args, std::string* out)
{
    std::vector<std::string> a{TECCTL_PATH};
    a.insert(a.end(), args.begin(), args.end());
    const std::string outPath = dir + "/tecctl.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        std::vector<char*> argv;
        for (const std::string& s : a)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    *out = ReadFile(outPath);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool Have(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// tecsim, then the server over it on a free port with its own token folder.
class ServerTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& fixtureArgs = {})
    {
        dir = TempDir();
        sim = std::make_unique<Sim>(dir);
        ASSERT_FALSE(sim->device.empty());
        std::vector<std::string> a{FIXTURE_PATH, sim->device, "--interval", "0.5"};
        a.insert(a.end(), fixtureArgs.begin(), fixtureArgs.end());
        a.insert(a.end(), way.begin(), way.end());
        server = std::make_unique<Child>(a, dir + "/config");
        std::istringstream line(server->firstLine);
        std::string word, url;
        line >> word >> url >> token;
        ASSERT_EQ(word, "serving") << server->firstLine;
        port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
        ASSERT_GT(port, 0);
        // The first round has been served.
        ASSERT_TRUE(WaitFor([&] { return Field(Get(port, "/api/v1/controllers/1").body, "valid") == "true"; }, 20));
    }
    void TearDown() override
    {
        server.reset();
        sim.reset();
    }
    std::string auth() const { return "Authorization: Bearer " + token + "\r\n"; }
    std::string dir, token;
    int port = 0;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<Child> server;
    std::vector<std::string> way;  // the server's way of watching its connections
};

// The same requests served the two ways the server watches its
// connections: through libmicrohttpd's epoll descriptor, and descriptor by
// descriptor as where there is no epoll.
class ServerWays : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            way = {"--descriptor-sets", "1"};
    }
};
INSTANTIATE_TEST_SUITE_P(Server, ServerWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "DescriptorSets" : "Epoll"; });

TEST_F(ServerTest, TheApiGivesWhatTheControllerHolds)
{
    // What tecctl reads of a fresh tecsim, and what the server serves of another.
    const std::string first = TempDir();
    std::string read;
    {
        Sim plain(first);
        ASSERT_EQ(RunTecctl(first, {"--port", plain.device, "--json", "read"}, &read), 0);
    }
    start();
    const Reply params = Get(port, "/api/v1/controllers/1/parameters");
    ASSERT_EQ(params.status, 200);
    for (const char* name : {"sv", "alarm-high", "alarm-low", "pid1.p", "pid2.i", "range-high", "unit", "sensor",
                             "decimal-point", "filter", "keypad"}) {
        const std::string key = std::string("\"") + name + "\": {";
        EXPECT_EQ(Field(params.body, "value", key), Field(read, "value", key)) << name;
        EXPECT_EQ(Field(params.body, "unit", key), Field(read, "unit", key)) << name;
    }
    const Reply one = Get(port, "/api/v1/controllers/1");
    EXPECT_EQ(Field(one.body, "pv", "\"sample\""), Field(read, "value", "\"pv\""));
    EXPECT_EQ(Field(one.body, "model"), std::to_string(0xF1));
    EXPECT_EQ(Field(one.body, "state"), "\"online\"");
    const Reply list = Get(port, "/api/v1/controllers");
    EXPECT_EQ(Field(list.body, "address"), "1");
    EXPECT_EQ(Field(list.body, "port"), "\"" + sim->device + "\"");
    EXPECT_NE(list.head.find("Content-Type: application/json"), std::string::npos);

    // The kept points, as JSON and as the data log's lines.
    ASSERT_TRUE(WaitFor([&] { return Get(port, "/api/v1/controllers/1/history").body.find("\"valid\": true") != std::string::npos; }, 10));
    const Reply csv = Get(port, "/api/v1/controllers/1/history?format=csv&from=2000-01-01T00:00Z");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.rfind("  Date,       Time,     SV,    PV\n", 0), 0u) << csv.body;
    EXPECT_NE(csv.body.find(",  25.0,  25.0\n"), std::string::npos) << csv.body;
    const Reply none = Get(port, "/api/v1/controllers/1/history?from=2000-01-01T00:00Z&to=2000-01-02T00:00Z");
    EXPECT_NE(none.body.find("\"points\": []"), std::string::npos) << none.body;
}

TEST_P(ServerWays, AWriteWithTheTokenSendsWhatTecctlSetSendsAndNothingWithoutIt)
{
    // tecctl's frames for the same set, after its identification.
    const std::string first = TempDir();
    std::vector<std::string> expected;
    {
        Sim plain(first);
        std::string out;
        ASSERT_EQ(RunTecctl(first, {"--port", plain.device, "set", "sv=37.5", "unit=F"}, &out), 0);
        expected = plain.requests();
        ASSERT_GE(expected.size(), 2u);
        expected.erase(expected.begin());
    }
    start();
    const std::string body = R"({"sv": 37.5, "unit": "F"})";
    const std::string path = "/api/v1/controllers/1/set";
    const std::size_t start = sim->requests().size();  // the first read-all writes its alarm switch back
    EXPECT_EQ(Post(port, path, body, "").status, 401);
    EXPECT_EQ(Post(port, path, body, "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n").status, 401);
    EXPECT_EQ(Post(port, path, body, "Authorization: Basic " + token + "\r\n").status, 401);
    // Another origin never writes, token or not; the server's own origin may.
    EXPECT_EQ(Post(port, path, body, auth() + "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(Post(port, path, body, auth() + "Origin: null\r\n").status, 403);
    const std::vector<std::string> refused = sim->requests();
    for (std::size_t i = start; i < refused.size(); ++i)
        EXPECT_FALSE(IsWrite(refused[i])) << refused[i];

    const std::size_t before = sim->requests().size();
    const Reply ok = Post(port, path, body, auth() + "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(Field(ok.body, "value", "\"sv\": {"), "37.5");
    EXPECT_EQ(Field(ok.body, "word", "\"unit\""), "\"F\"");
    EXPECT_EQ(ok.head.find("Access-Control-Allow-Origin"), std::string::npos);
    std::vector<std::string> after = sim->requests();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    // The write's frames in one piece between the polls around it.
    bool found = false;
    for (std::size_t i = 0; i + expected.size() <= after.size() && !found; ++i)
        found = std::equal(expected.begin(), expected.end(), after.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_TRUE(found);
    int writes = 0;
    for (const std::string& f : after)
        writes += IsWrite(f);
    EXPECT_EQ(writes, 2);
    EXPECT_NE(std::find(after.begin(), after.end(), Write(0x00, 375)), after.end());
    // The next rounds and the parameters show it.
    ASSERT_TRUE(WaitFor([&] { return Field(Get(port, "/api/v1/controllers/1").body, "sv", "\"sample\"") == "37.5"; }, 10));
    const std::string held = Get(port, "/api/v1/controllers/1/parameters").body;
    EXPECT_EQ(Field(held, "value", "\"sv\": {"), "37.5");
    EXPECT_EQ(Field(held, "unit", "\"sv\": {"), "\"\u00B0F\"");

    // The program and the control function, with the token.
    EXPECT_EQ(Post(port, "/api/v1/controllers/1/function", R"({"function": "pid"})", auth()).status, 200);
    EXPECT_NE(sim->requests().back(), "");
    EXPECT_EQ(Field(Get(port, "/api/v1/controllers/1").body, "functionWord"), "\"pid\"");
    const Reply run = Post(port, "/api/v1/controllers/1/program/run", "", auth());
    EXPECT_EQ(run.status, 200) << run.body;
    EXPECT_NE(run.body.find("\"program\": \"started\""), std::string::npos);
    EXPECT_EQ(Post(port, "/api/v1/controllers/1/program/stop", "{}", auth()).status, 200);
}

TEST_P(ServerWays, BadRequestsOfEveryKindAreRefusedAndSendNothing)
{
    start({"--max-clients", "4"});
    const std::string set = "/api/v1/controllers/1/set";
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"", 400},                         // no values
        {"{\"sv\": 37.5", 400},             // not JSON
        {"[37.5]", 400},                    // not an object
        {"{\"sv\": \"warm\"}", 400},        // not a number
        {"{\"pv\": 30}", 400},              // read-only
        {"{\"nothing\": 1}", 400},          // no such parameter
        {"{\"function\": 5}", 400},         // the program starts by program/run
        {"{\"sv\": 37.55}", 400},           // finer than the decimal point
        {"{\"output\": 100.5}", 400},       // out of range
        {"{\"sv=1\": 2}", 400},             // a name that is no name
    };
    const std::size_t before = sim->requests().size();
    for (const Case& c : cases) {
        const Reply r = Post(port, set, c.body, auth());
        EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
        EXPECT_NE(r.body.find("\"error\": "), std::string::npos) << c.body;
    }
    const auto writesSince = [&](std::size_t from) {
        const std::vector<std::string> all = sim->requests();
        std::vector<std::string> w;
        for (std::size_t i = from; i < all.size(); ++i)
            if (IsWrite(all[i]))
                w.push_back(all[i]);
        return w;
    };
    EXPECT_TRUE(writesSince(before).empty());
    // Beyond the controller's range: it refuses what was sent.
    const Reply refused = Post(port, set, "{\"sv\": 3000}", auth());
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_NE(refused.body.find("refused"), std::string::npos);
    EXPECT_EQ(writesSince(before), std::vector<std::string>{Write(0x00, 30000)});
    const std::size_t afterRefusal = sim->requests().size();
    EXPECT_EQ(Post(port, "/api/v1/controllers/1/function", R"({"function": "pid", "sv": 1})", auth()).status, 400);
    EXPECT_EQ(Post(port, "/api/v1/controllers/1/program/run", R"({"x": 1})", auth()).status, 400);
    EXPECT_EQ(Post(port, "/api/v1/controllers/2/set", R"({"sv": 30})", auth()).status, 404);

    EXPECT_EQ(Get(port, "/nothing").status, 404);
    EXPECT_EQ(Get(port, "/api/v1/controllers/2").status, 404);
    EXPECT_EQ(Get(port, "/api/v1/controllers/248").status, 404);
    EXPECT_EQ(Get(port, "/%2e%2e/%2e%2e/etc/passwd").status, 404);
    EXPECT_EQ(Get(port, "/api/v1/controllers/1/history?from=yesterday").status, 400);
    EXPECT_EQ(Get(port, "/api/v1/controllers/1/history?from=2026-01-02T00:00Z&to=2026-01-01T00:00Z").status, 400);
    EXPECT_EQ(Get(port, set).status, 405);
    EXPECT_EQ(Post(port, "/metrics", "{}", auth()).status, 405);

    // Too large: refused before it is read whole, the connection closed.
    const Reply big = Post(port, set, "{\"sv\": \"" + std::string(70 * 1024, 'x') + "\"}", auth());
    EXPECT_EQ(big.status, 413);
    const Reply head = Raw(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_EQ(head.status, 431);
    const Reply chunked = Raw(port, "POST " + set + " HTTP/1.1\r\nHost: x\r\n" + auth() +
                                        "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"sv\"\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 400);
    for (const char* length : {"-1", "1x", "1, 2"}) {
        const Reply bad = Raw(port, "POST " + set + " HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Length: " + length +
                                        "\r\n\r\n{\"sv\": 30}");
        EXPECT_EQ(bad.status, 400) << length << " -> " << bad.body;
    }
    EXPECT_EQ(Raw(port, "POST " + set + " HTTP/1.1\r\nHost: x\r\n" + auth() +
                            "Content-Length: 99999999999999999999\r\n\r\n{}").status,
              413);
    // A head far beyond the limit, and one just within it.
    EXPECT_EQ(Raw(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(60000, 'a') + "\r\n\r\n").status, 431);
    EXPECT_EQ(Raw(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(7000, 'a') + "\r\n\r\n").status,
              200);
    {
        // Requests one after another on one connection, the last too large.
        const int fd = ConnectLoopback(port);
        SendAll(fd, "POST " + set + " HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Length: 9\r\n\r\n{\"pv\": 1}");
        const Reply first = ReadReply(fd);
        EXPECT_EQ(first.status, 400) << first.body;
        EXPECT_NE(first.body.find("pv"), std::string::npos) << first.body;
        SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(ReadReply(fd).status, 200);
        SendAll(fd, "POST " + set + " HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Length: 65537\r\n\r\n");
        EXPECT_EQ(ReadReply(fd).status, 413);
        ::close(fd);
    }

    // Clients beyond the limit are told so; the others go on being served.
    std::vector<int> held;
    for (int k = 0; k < 4; ++k)
        held.push_back(ConnectLoopback(port));
    ASSERT_TRUE(WaitFor([&] {
        const int fd = ConnectLoopback(port);
        const Reply r = ReadReply(fd, 2);
        ::close(fd);
        return r.status == 503;
    }, 10));
    for (int fd : held)
        ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return Get(port, "/metrics").status == 200; }, 10));
    EXPECT_TRUE(writesSince(afterRefusal).empty());
}

TEST_P(ServerWays, StreamsEveryRoundAndAStalledReaderHoldsNothingUp)
{
    start();
    const int fd = ConnectLoopback(port);
    SendAll(fd, "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string data;
    ASSERT_TRUE(WaitFor([&] {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                data.append(buf, static_cast<std::size_t>(n));
        }
        return std::count(data.begin(), data.end(), '\n') >= 10;
    }, 10));
    EXPECT_NE(data.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(data.find("data: {\"round\": "), std::string::npos);
    // A client that stops reading: the rounds and the API go on.
    const int stalled = ConnectLoopback(port);
    int small = 1024;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SendAll(stalled, "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto roundsNow = [&] {
        const std::string m = Get(port, "/metrics").body;
        const auto at = m.find("tecontrol_rounds_total{");
        return std::atol(m.c_str() + m.find("} ", at) + 2);
    };
    const long r0 = roundsNow();
    ASSERT_TRUE(WaitFor([&] { return roundsNow() >= r0 + 4; }, 10));
    ::close(stalled);
    ::close(fd);
}

TEST_F(ServerTest, MetricsPassPromtool)
{
    if (!Have("promtool"))
        GTEST_SKIP() << "promtool is not installed";
    start({"--name", "bath \"A\""});
    const Reply m = Get(port, "/metrics");
    ASSERT_EQ(m.status, 200);
    EXPECT_NE(m.head.find("text/plain; version=0.0.4"), std::string::npos);
    EXPECT_NE(m.body.find("tecontrol_pv_celsius{address=\"1\",name=\"bath \\\"A\\\"\",port=\"" + sim->device + "\"} 25"),
              std::string::npos)
        << m.body;
    std::ofstream(dir + "/metrics.txt") << m.body;
    EXPECT_EQ(std::system(("promtool check metrics < " + dir + "/metrics.txt > " + dir + "/promtool.out 2>&1").c_str()), 0)
        << ReadFile(dir + "/promtool.out");
    EXPECT_EQ(ReadFile(dir + "/promtool.out"), "");
}

TEST_F(ServerTest, ThePageInAHeadlessBrowserShowsThePvTheApiGives)
{
    const char* browser = Have("chromium") ? "chromium" : Have("chromium-browser") ? "chromium-browser" : nullptr;
    if (!browser)
        GTEST_SKIP() << "chromium is not installed";
    start();
    const Reply page = Get(port, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.body.find("src=\"http"), std::string::npos);
    EXPECT_EQ(page.body.find("href=\"http"), std::string::npos);
    const std::string pv = Field(Get(port, "/api/v1/controllers/1").body, "pv", "\"sample\"");
    ASSERT_FALSE(pv.empty());
    const std::string out = dir + "/dom.html";
    const std::string cmd = "timeout 60 " + std::string(browser) + " --headless --no-sandbox --disable-gpu --user-data-dir=" + dir +
                            "/chromium --timeout=3000 --dump-dom http://127.0.0.1:" +
                            std::to_string(port) + "/ > " + out + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string dom = ReadFile(out);
    const auto at = dom.find("data-f=\"pv\">");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 400);
    EXPECT_EQ(dom.substr(at + 12, pv.size()), pv);
    // The chart was drawn from the kept points.
    EXPECT_NE(dom.find("class=\"lpv\" points=\""), std::string::npos);
    EXPECT_EQ(dom.find("class=\"lpv\" points=\"\""), std::string::npos);
}

} // namespace
