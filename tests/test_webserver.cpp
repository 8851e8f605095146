// The status page's HTTP server on its own: what reaches the handler, the token rule for clients
// outside the loopback, and the bounds that keep bad or slow clients from holding it.
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/web/webserver.h"
#include "support/http_client.h"

namespace {

struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> notGet{0};  // requests of another method than GET that reached the handler
    WebRequest last;
    std::mutex m;
};

WebHandler echo(Seen *seen) {
    return [seen](const WebRequest &q) {
        seen->calls++;
        if (q.method != "GET") seen->notGet++;
        {
            std::lock_guard<std::mutex> lk(seen->m);
            seen->last = q;
        }
        WebReply r;
        r.body = q.method + " " + q.path;
        return r;
    };
}

// An IPv4 address of this computer outside the loopback, or "".
std::string outside_address() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &((sockaddr_in *)i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}

// A good request answered 200, tried until limitMs pass (the server forgets closed connections
// at its next sweep).
bool answers(int port, int limitMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (http_get("127.0.0.1", port, "/ok").status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(WebServerListen, ReadsAddressPortOrOff) {
    bool off = true;
    std::string addr = "127.0.0.1", err;
    int port = 8765;
    EXPECT_TRUE(web_parse_listen(nullptr, &off, &addr, &port, &err));
    EXPECT_FALSE(off);
    EXPECT_EQ(addr, "127.0.0.1");
    EXPECT_EQ(port, 8765);
    EXPECT_TRUE(web_parse_listen("OFF", &off, &addr, &port, &err));
    EXPECT_TRUE(off);
    EXPECT_TRUE(web_parse_listen("0.0.0.0:9000", &off, &addr, &port, &err));
    EXPECT_FALSE(off);
    EXPECT_EQ(addr, "0.0.0.0");
    EXPECT_EQ(port, 9000);
    EXPECT_TRUE(web_parse_listen("localhost:0", &off, &addr, &port, &err));
    EXPECT_EQ(port, 0);
    for (const char *badText : {"8765", "127.0.0.1:", ":80", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:8o",
                                "lab-pc:80", "127.0.0.1:999999"}) {
        err.clear();
        addr = "same";
        EXPECT_FALSE(web_parse_listen(badText, &off, &addr, &port, &err)) << badText;
        EXPECT_FALSE(err.empty()) << badText;
        EXPECT_EQ(addr, "same") << badText;
    }
    EXPECT_TRUE(web_is_loopback("127.0.0.1"));
    EXPECT_TRUE(web_is_loopback("127.1.2.3"));
    EXPECT_TRUE(web_is_loopback("::1"));
    EXPECT_TRUE(web_is_loopback("localhost"));
    EXPECT_FALSE(web_is_loopback("0.0.0.0"));
    EXPECT_FALSE(web_is_loopback("192.168.1.5"));
}

TEST(WebServer, HandsRequestsToTheHandlerAndStops) {
    Seen seen;
    WebServer s;
    WebServerConfig cfg;
    cfg.port = 0;
    std::string err;
    ASSERT_TRUE(s.start(cfg, echo(&seen), &err)) << err;
    ASSERT_GT(s.port(), 0);
    HttpAnswer a = http_get("127.0.0.1", s.port(), "/map.png?wavelength=632.5&x=a%20b");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "GET /map.png");
    {
        std::lock_guard<std::mutex> lk(seen.m);
        EXPECT_EQ(seen.last.query["wavelength"], "632.5");
        EXPECT_EQ(seen.last.query["x"], "a b");
        EXPECT_EQ(seen.last.peer, "127.0.0.1");
        EXPECT_TRUE(seen.last.loopback);
        EXPECT_FALSE(seen.last.tokenGiven);
    }
    // A second server on the same port is refused with the reason.
    WebServer other;
    cfg.port = s.port();
    EXPECT_FALSE(other.start(cfg, echo(&seen), &err));
    EXPECT_FALSE(err.empty());
    int port = s.port();
    s.stop();
    EXPECT_FALSE(s.running());
    EXPECT_EQ(http_get("127.0.0.1", port, "/").status, 0);
}

TEST(WebServer, OutsideTheLoopbackNeedsTheToken) {
    std::string outside = outside_address();
    if (outside.empty()) GTEST_SKIP() << "no network address outside the loopback";
    Seen seen;
    WebServer s;
    WebServerConfig cfg;
    cfg.address = "0.0.0.0";
    cfg.port = 0;
    cfg.token = "s3cret-token";
    std::string err;
    ASSERT_TRUE(s.start(cfg, echo(&seen), &err)) << err;
    HttpAnswer a = http_get(outside, s.port(), "/status.json");
    EXPECT_EQ(a.status, 401);
    a = http_request(outside, s.port(), "GET", "/status.json", "Authorization: Bearer wrong-token-\r\n");
    EXPECT_EQ(a.status, 401);
    a = http_request(outside, s.port(), "GET", "/status.json", "Authorization: Bearer s3cret-toke\r\n");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(seen.calls.load(), 0);  // refused before the handler
    a = http_request(outside, s.port(), "GET", "/status.json", "authorization: Bearer s3cret-token\r\n");
    EXPECT_EQ(a.status, 200);
    {
        std::lock_guard<std::mutex> lk(seen.m);
        EXPECT_FALSE(seen.last.loopback);
        EXPECT_TRUE(seen.last.tokenGiven);
    }
    // The loopback needs none (the handler decides what needs it anyway).
    a = http_get("127.0.0.1", s.port(), "/status.json");
    EXPECT_EQ(a.status, 200);
}

TEST(WebServer, BoundsClientsSizeAndTime) {
    Seen seen;
    WebServer s;
    WebServerConfig cfg;
    cfg.port = 0;
    cfg.maxClients = 8;
    cfg.maxRequestBytes = 16384;
    cfg.clientTimeoutMs = 1500;
    std::string err;
    ASSERT_TRUE(s.start(cfg, echo(&seen), &err)) << err;
    const int port = s.port();
    ASSERT_TRUE(answers(port));

    // Eight clients that say nothing hold every place: the ninth is told so and closed.
    std::vector<int> idle;
    for (int i = 0; i < 8; i++) idle.push_back(http_connect("127.0.0.1", port));
    // Connections are taken in the order they came, so the ninth finds the eight there.
    HttpAnswer ninth = http_get("127.0.0.1", port, "/ok");
    EXPECT_EQ(ninth.status, 503);
    for (int fd : idle) close(fd);
    EXPECT_TRUE(answers(port));

    // A client that sends one byte now and then is closed at its time bound, unanswered.
    int slow = http_connect("127.0.0.1", port);
    ASSERT_GE(slow, 0);
    const std::string req = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    bool cut = false;
    for (size_t i = 0; i < req.size() - 1 && !cut; i++) {
        if (!http_send_all(slow, req.substr(i, 1))) cut = true;
        pollfd p{slow, POLLIN, 0};
        if (poll(&p, 1, 300) > 0) {
            char c;
            if (recv(slow, &c, 1, 0) <= 0) cut = true;
        }
        // Others are answered meanwhile.
        if (i == 2) {
            EXPECT_EQ(http_get("127.0.0.1", port, "/ok").status, 200);
        }
    }
    if (!cut) {
        EXPECT_EQ(http_read(slow, 20000).status, 0);
    }
    close(slow);

    // Headers beyond the size bound: cut off, never handed on.
    int before = seen.calls.load();
    HttpAnswer big = http_request("127.0.0.1", port, "GET", "/big", "X-Fill: " + std::string(100000, 'a') + "\r\n");
    EXPECT_NE(big.status, 200);
    EXPECT_EQ(seen.calls.load(), before);
    EXPECT_TRUE(answers(port));
}

TEST(WebServer, SurvivesAThousandBadRequests) {
    Seen seen;
    WebServer s;
    WebServerConfig cfg;
    cfg.port = 0;
    // Far beyond the test's length: a bad request must be answered and closed at once, never
    // left to its time bound.
    cfg.clientTimeoutMs = 600000;
    std::string err;
    ASSERT_TRUE(s.start(cfg, echo(&seen), &err)) << err;
    const int port = s.port();
    const std::vector<std::string> bad = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nHost x\r\n\r\n",
        std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 8),
        "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "GET /" + std::string(20000, 'p') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    // Each bad kind is answered 4xx and closed, far within the time bound.
    for (const std::string &b : bad) {
        int fd = http_connect("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        http_send_all(fd, b);
        HttpAnswer a = http_read(fd, 5000);
        close(fd);
        EXPECT_GE(a.status, 400) << b.substr(0, 40);
        EXPECT_LT(a.status, 500) << b.substr(0, 40);
    }
    // The flood: every tenth waits for its answer, the rest hang up at once. Each awaited one is
    // told something: its 4xx, or "503" while eight earlier ones still hold the places.
    int silent = 0;
    for (int i = 0; i < 1000; i++) {
        int fd = http_connect("127.0.0.1", port);
        if (fd < 0) continue;
        http_send_all(fd, bad[(size_t)i % bad.size()]);
        if (i % 10 == 0) {
            int st = http_read(fd, 5000).status;
            if (!(st >= 400 && st < 500) && st != 503) silent++;
        }
        close(fd);
    }
    EXPECT_EQ(silent, 0);
    EXPECT_TRUE(answers(port, 5000));
    // Whatever parsed as a request reached the handler, which refuses unknown methods and paths
    // itself; the server neither fell over nor lost its place.
    EXPECT_LT(seen.calls.load(), 1000);
}

// Answers close their connection: a page that refreshes itself never holds a place for long, so
// more tabs than places still get their answers.
TEST(WebServer, AnswersCloseTheirConnection) {
    Seen seen;
    WebServer s;
    WebServerConfig cfg;
    cfg.port = 0;
    cfg.clientTimeoutMs = 600000;
    std::string err;
    ASSERT_TRUE(s.start(cfg, echo(&seen), &err)) << err;
    const int port = s.port();
    // Twenty clients that ask to keep their connection and never close it themselves.
    std::vector<int> kept;
    for (int i = 0; i < 20; i++) {
        int fd = http_connect("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        http_send_all(fd, "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
        HttpAnswer a = http_read(fd, 5000);
        EXPECT_EQ(a.status, 200) << i;
        EXPECT_NE(a.head.find("onnection: close"), std::string::npos) << a.head;
        // The server closes its side: the next read sees the end.
        pollfd p{fd, POLLIN, 0};
        char c;
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_EQ(recv(fd, &c, 1, 0), 0);
        kept.push_back(fd);
    }
    for (int fd : kept) close(fd);
}

// An answer larger than the sockets' buffers is still going out after the server has closed its
// side; clients arriving meanwhile must not cut it off.
TEST(WebServer, AnAnswerStillGoingOutReachesItsClientWhileOthersArrive) {
    const std::string picture(4 << 20, 'p');
    WebServer s;
    WebServerConfig cfg;
    cfg.port = 0;
    std::string err;
    ASSERT_TRUE(s.start(cfg, [&](const WebRequest &q) {
        WebReply r;
        r.body = q.path == "/big" ? picture : "ok";
        return r;
    }, &err)) << err;
    const int port = s.port();
    int fd = http_connect("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(http_send_all(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The reader takes its time; meanwhile others come and go.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(http_get("127.0.0.1", port, "/ok").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    HttpAnswer a = http_read(fd, 20000);
    close(fd);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), picture.size());
}
