// A small HTTP server for looking at the program from a browser: it runs Qt's HTTP server in a
// thread of its own, with its own event loop, and answers every request through a handler the
// caller gives. It knows nothing of what it serves: the handler reads whatever the caller
// published (under the caller's own lock) and must never wait for the caller's thread, so that a
// client never slows the program and the program never waits for a client.
//
// What it guards on its own, before the handler sees anything:
//   - at most maxClients connections at once; a connection beyond them gets "503" and is closed;
//   - a connection that sends more than maxRequestBytes in all is cut off;
//   - a connection is closed clientTimeoutMs after it was accepted, answered or not, so a client
//     that sends one byte a second or never finishes its request holds its place for that long
//     only (a browser simply opens a new one);
//   - a request whose head breaks HTTP/1.x (its request line, a header line, a Content-Length
//     that is not a number, a body in chunks) gets "400 Bad Request" and is closed at once;
//   - every answer says "Connection: close" and closes its connection, so a page that refreshes
//     itself holds a place only while it is being answered;
//   - when a token is set, a request from outside the loopback without "Authorization: Bearer
//     TOKEN" gets "401" and never reaches the handler.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

struct WebRequest {
    std::string method;                         // "GET", "POST", ... ("OTHER" for the rest)
    std::string path;                           // "/status.json"
    std::map<std::string, std::string> query;   // decoded query items
    std::string peer;                           // client address ("127.0.0.1")
    bool loopback = false;                      // the client is on this computer
    bool tokenGiven = false;                    // the request carried the server's token (false without a token)
};

struct WebReply {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
};

// Called on the server's thread for every request that passed the guards.
typedef std::function<WebReply(const WebRequest &)> WebHandler;

struct WebServerConfig {
    std::string address = "127.0.0.1";  // address to listen on
    int port = 8765;                    // 0: any free port (WebServer::port() tells which)
    std::string token;                  // "" : no token
    int maxClients = 8;                 // connections at once
    long long maxRequestBytes = 16384;  // bytes one connection may send
    int clientTimeoutMs = 10000;        // milliseconds a connection may stay open
};

// What VRIM_HTTP-style text asks for: "off" (any case) gives *off = true; "ADDRESS:PORT" (an IPv4
// address or a name such as "localhost", port 0 … 65535) sets *address and *port; "" or null
// leaves both as they are (the default). Returns false with *err saying what is wrong.
bool web_parse_listen(const char *text, bool *off, std::string *address, int *port, std::string *err);
// True when address names this computer only (127.x.x.x, ::1, "localhost").
bool web_is_loopback(const std::string &address);

class WebServer {
public:
    WebServer();
    ~WebServer();  // stops the server
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Starts listening in a new thread; waits only until the listening socket is bound. Returns
    // true, or false with *err (address not available, port in use, already running).
    bool start(const WebServerConfig &cfg, WebHandler handler, std::string *err);
    // The port listened on (the chosen one when the configuration asked for 0); 0 when not running.
    int port() const;
    bool running() const;
    // Stops the thread and closes every connection; waits for the thread to end.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
