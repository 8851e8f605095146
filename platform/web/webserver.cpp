#include "platform/web/webserver.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <vector>

bool web_is_loopback(const std::string &address) {
    if (address == "localhost") return true;
    QHostAddress a(QString::fromStdString(address));
    return !a.isNull() && a.isLoopback();
}

bool web_parse_listen(const char *text, bool *off, std::string *address, int *port, std::string *err) {
    *off = false;
    if (!text || !*text) return true;
    std::string t = text;
    std::string lower;
    for (char c : t) lower += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "off") {
        *off = true;
        return true;
    }
    size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= t.size()) {
        *err = "\"" + t + "\" is not ADDRESS:PORT or off";
        return false;
    }
    std::string host = t.substr(0, colon), digits = t.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        *err = "port \"" + digits + "\" is not a number from 0 to 65535";
        return false;
    }
    long p = std::strtol(digits.c_str(), nullptr, 10);
    if (p > 65535) {
        *err = "port " + digits + " is above 65535";
        return false;
    }
    if (host != "localhost" && QHostAddress(QString::fromStdString(host)).isNull()) {
        *err = "\"" + host + "\" is not an IP address";
        return false;
    }
    *address = host;
    *port = (int)p;
    return true;
}

namespace {

// Accepts connections within the bounds and hands them to the HTTP server.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const WebServerConfig &cfg, QObject *parent) : QTcpServer(parent), cfg_(cfg) {
        // The sweep closes connections past their time and forgets closed ones; a connection the
        // HTTP layer gave up on (a request it could not parse) is closed by the sweep as well.
        sweep_.setInterval(200);
        QObject::connect(&sweep_, &QTimer::timeout, this, [this] { sweepNow(); });
        sweep_.start();
    }

protected:
    void incomingConnection(qintptr fd) override {
        sweepNow();
        auto *s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(fd)) {
            delete s;
            return;
        }
        if ((int)conns_.size() >= cfg_.maxClients) {
            // The reply fits the socket's send buffer; the socket goes when the client has it or
            // at the next sweep past a second.
            s->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 18\r\n\r\ntoo many clients.\n");
            s->disconnectFromHost();
            refused_.push_back({QPointer<QTcpSocket>(s), clock()});
            return;
        }
        Conn c{QPointer<QTcpSocket>(s), clock(), std::make_shared<long long>(0)};
        auto total = c.received;
        long long limit = cfg_.maxRequestBytes;
        // Connected ahead of the HTTP layer's own reading, so this slot sees each arrival first.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, total, limit] {
            *total += s->bytesAvailable();
            if (*total > limit) {
                // Taken here, so the HTTP layer's reading that follows finds nothing; the socket
                // is closed once this arrival has been handled.
                s->readAll();
                s->write("HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                s->flush();
                QMetaObject::invokeMethod(s, [s] { s->abort(); }, Qt::QueuedConnection);
            }
        });
        conns_.push_back(c);
        addPendingConnection(s);
    }

private:
    struct Conn {
        QPointer<QTcpSocket> s;
        long long since;                     // milliseconds of clock()
        std::shared_ptr<long long> received; // bytes
    };
    long long clock() {
        if (!timer_.isValid()) timer_.start();
        return timer_.elapsed();
    }
    void sweepNow() {
        long long now = clock();
        std::vector<Conn> keep;
        for (Conn &c : conns_) {
            if (!c.s) continue;
            bool over = now - c.since > cfg_.clientTimeoutMs;
            if (c.s->state() != QAbstractSocket::ConnectedState || over) {
                c.s->abort();
                c.s->deleteLater();
                continue;
            }
            keep.push_back(c);
        }
        conns_.swap(keep);
        std::vector<Refused> still;
        for (Refused &r : refused_) {
            if (!r.s) continue;
            if (r.s->state() == QAbstractSocket::UnconnectedState || now - r.since > 1000) {
                r.s->abort();
                r.s->deleteLater();
                continue;
            }
            still.push_back(r);
        }
        refused_.swap(still);
    }
    struct Refused {
        QPointer<QTcpSocket> s;
        long long since;  // milliseconds of clock()
    };
    WebServerConfig cfg_;
    QTimer sweep_;
    QElapsedTimer timer_;
    std::vector<Conn> conns_;
    std::vector<Refused> refused_;
};

bool header_token_ok(const QHttpServerRequest &r, const std::string &token) {
    if (token.empty()) return false;
    const std::string want = "Bearer " + token;
    for (const auto &h : r.headers()) {
        if (h.first.compare("Authorization", Qt::CaseInsensitive) != 0) continue;
        QByteArray v = h.second.trimmed();
        // Compared in full, whatever the first difference, so the time taken tells nothing.
        if ((size_t)v.size() != want.size()) return false;
        unsigned diff = 0;
        for (size_t i = 0; i < want.size(); i++) diff |= (unsigned)(v[(qsizetype)i] ^ want[i]);
        return diff == 0;
    }
    return false;
}

const char *method_name(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

class Front : public QAbstractHttpServer {
public:
    Front(const WebServerConfig &cfg, WebHandler h) : cfg_(cfg), handler_(std::move(h)) {}

protected:
    bool handleRequest(const QHttpServerRequest &r, QTcpSocket *socket) override {
        WebRequest q;
        q.method = method_name(r.method());
        q.path = r.url().path(QUrl::FullyDecoded).toStdString();
        for (const auto &item : r.query().queryItems(QUrl::FullyDecoded))
            q.query[item.first.toStdString()] = item.second.toStdString();
        QHostAddress peer = r.remoteAddress();
        bool ok4 = false;
        quint32 v4 = peer.toIPv4Address(&ok4);  // a v4-mapped IPv6 address is shown as IPv4
        q.peer = (ok4 ? QHostAddress(v4) : peer).toString().toStdString();
        q.loopback = peer.isLoopback() || (ok4 && QHostAddress(v4).isLoopback());
        q.tokenGiven = header_token_ok(r, cfg_.token);
        WebReply a;
        if (!cfg_.token.empty() && !q.loopback && !q.tokenGiven) {
            a.status = 401;
            a.body = "A token is needed: Authorization: Bearer TOKEN.\n";
        } else {
            a = handler_(q);
        }
        QHttpServerResponse resp(QByteArray::fromStdString(a.type), QByteArray::fromStdString(a.body),
                                 (QHttpServerResponse::StatusCode)a.status);
        resp.addHeader("Cache-Control", "no-store");
        if (a.status == 401) resp.addHeader("WWW-Authenticate", "Bearer");
        resp.write(makeResponder(r, socket));
        return true;
    }
    void missingHandler(const QHttpServerRequest &r, QTcpSocket *socket) override {
        QHttpServerResponse resp(QHttpServerResponse::StatusCode::NotFound);
        resp.write(makeResponder(r, socket));
    }

private:
    WebServerConfig cfg_;
    WebHandler handler_;
};

class Thread : public QThread {
public:
    Thread(const WebServerConfig &cfg, WebHandler h) : cfg_(cfg), handler_(std::move(h)) {}
    // Waits for run() to have bound its socket, or failed to.
    bool waitBound(std::string *err) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return done_; });
        if (!ok_ && err) *err = err_;
        return ok_;
    }
    std::atomic<int> port{0};

protected:
    void run() override {
        auto *front = new Front(cfg_, handler_);
        auto *tcp = new GuardedTcpServer(cfg_, front);
        tcp->setMaxPendingConnections(cfg_.maxClients);
        QHostAddress addr = cfg_.address == "localhost" ? QHostAddress(QHostAddress::LocalHost)
                                                        : QHostAddress(QString::fromStdString(cfg_.address));
        bool ok = tcp->listen(addr, (quint16)cfg_.port);
        {
            std::lock_guard<std::mutex> lk(m_);
            ok_ = ok;
            if (!ok) err_ = tcp->errorString().toStdString();
            else port = tcp->serverPort();
            done_ = true;
        }
        cv_.notify_all();
        if (ok) {
            front->bind(tcp);
            exec();
        }
        delete front;
    }

private:
    WebServerConfig cfg_;
    WebHandler handler_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false, ok_ = false;
    std::string err_;
};

}  // namespace

struct WebServer::Impl {
    std::unique_ptr<Thread> thread;
};

WebServer::WebServer() : d_(new Impl) {}
WebServer::~WebServer() { stop(); }

bool WebServer::start(const WebServerConfig &cfg, WebHandler handler, std::string *err) {
    if (d_->thread) {
        if (err) *err = "already running";
        return false;
    }
    d_->thread.reset(new Thread(cfg, std::move(handler)));
    d_->thread->start();
    if (!d_->thread->waitBound(err)) {
        d_->thread->wait();
        d_->thread.reset();
        return false;
    }
    return true;
}

int WebServer::port() const { return d_->thread ? d_->thread->port.load() : 0; }
bool WebServer::running() const { return d_->thread != nullptr; }

void WebServer::stop() {
    if (!d_->thread) return;
    d_->thread->quit();
    d_->thread->wait();
    d_->thread.reset();
}
