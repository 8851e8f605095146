#include "platform/web/webserver.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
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

const char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 13\r\n\r\nBad request.\n";

bool token_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || strchr("!#$%&'*+-.^_`|~", c);
}

// What the start of a request (head, bytes so far) says about it: Bad when a line that is
// complete (or the method so far) breaks HTTP/1.x, Done when the whole head has come and is
// sound, More when it is sound so far. The HTTP layer of Qt 6.4 closes a connection whose
// request its parser refuses, without an answer; looked at here first, such a request gets
// "400 Bad Request" instead. Bodies are not taken in chunks (nothing here needs a body).
enum class Head { More, Done, Bad };
Head check_head(const QByteArray &head) {
    qsizetype at = 0;
    for (int line = 0;; line++) {
        qsizetype nl = head.indexOf('\n', at);
        QByteArray l = head.mid(at, nl < 0 ? -1 : nl - at);
        if (nl >= 0 && l.endsWith('\r')) l.chop(1);
        if (line == 0) {
            // The method so far: capital letters only, even before its line is complete.
            qsizetype sp = l.indexOf(' ');
            qsizetype m = sp < 0 ? l.size() : sp;
            if (m > 16) return Head::Bad;
            for (qsizetype i = 0; i < m; i++)
                if (l[i] < 'A' || l[i] > 'Z') return Head::Bad;
            if (nl < 0) return Head::More;
            QList<QByteArray> parts = l.split(' ');
            if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') ||
                (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
                return Head::Bad;
            for (char c : parts[1])
                if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7f) return Head::Bad;
        } else {
            if (nl < 0) return Head::More;
            if (l.isEmpty()) return Head::Done;
            qsizetype colon = l.indexOf(':');
            if (colon <= 0) return Head::Bad;
            for (qsizetype i = 0; i < colon; i++)
                if (!token_char((unsigned char)l[i])) return Head::Bad;
            QByteArray name = l.left(colon).toLower(), value = l.mid(colon + 1).trimmed();
            for (char c : value)
                if (((unsigned char)c < 0x20 && c != '\t') || c == 0x7f) return Head::Bad;
            if (name == "transfer-encoding") return Head::Bad;
            if (name == "content-length") {
                if (value.isEmpty() || value.size() > 9) return Head::Bad;
                for (char c : value)
                    if (c < '0' || c > '9') return Head::Bad;
            }
        }
        at = nl + 1;
    }
}

// Accepts connections within the bounds and hands them to the HTTP server.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const WebServerConfig &cfg, QObject *parent) : QTcpServer(parent), cfg_(cfg) {
        // The sweep closes connections past their time and forgets closed ones.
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
            s->flush();
            s->disconnectFromHost();
            refused_.push_back({QPointer<QTcpSocket>(s), clock()});
            return;
        }
        Conn c{QPointer<QTcpSocket>(s), clock(), std::make_shared<long long>(0)};
        auto total = c.received;
        long long limit = cfg_.maxRequestBytes;
        // Connected ahead of the HTTP layer's own reading, so this slot sees each arrival first.
        auto headDone = std::make_shared<bool>(false);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, total, limit, headDone] {
            *total += s->bytesAvailable();
            if (!*headDone && *total <= limit) {
                // Peeked, not read: the HTTP layer reads the same bytes after this slot. Each
                // connection carries one request (answers close it), so the head is at the start.
                Head h = check_head(s->peek(limit));
                if (h == Head::Bad) {
                    s->readAll();  // taken here, so the HTTP layer's reading finds nothing
                    s->write(kBadRequest, (qint64)sizeof kBadRequest - 1);
                    s->flush();
                    s->disconnectFromHost();  // once the answer has gone out
                    *headDone = true;
                    return;
                }
                *headDone = h == Head::Done;
            }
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
            // A socket closing after its answer still holds that answer until the event loop
            // has written it: it keeps its place until it is gone or past its time, as aborting
            // it here (when the next client arrives) would throw the answer away.
            bool over = now - c.since > cfg_.clientTimeoutMs;
            if (c.s->state() == QAbstractSocket::UnconnectedState || over) {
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

// Compares digests of fixed length, every byte, so neither the first difference nor the token's
// length shows in the time an answer takes.
bool header_token_ok(const QHttpServerRequest &r, const std::string &token) {
    if (token.empty()) return false;
    for (const auto &h : r.headers()) {
        if (h.first.compare("Authorization", Qt::CaseInsensitive) != 0) continue;
        QByteArray v = h.second.trimmed();
        QByteArray got = QCryptographicHash::hash(v, QCryptographicHash::Sha256);
        QByteArray want = QCryptographicHash::hash(QByteArray::fromStdString("Bearer " + token),
                                                   QCryptographicHash::Sha256);
        unsigned diff = 0;
        for (qsizetype i = 0; i < want.size(); i++) diff |= (unsigned)(unsigned char)(got[i] ^ want[i]);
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
        // One request per connection: a browser's refresh every few seconds on a kept-alive
        // connection would hold one of the few places for the whole time bound, so two tabs
        // could lock everybody else out. The socket closes once the answer has been sent.
        resp.addHeader("Connection", "close");
        resp.write(makeResponder(r, socket));
        QPointer<QTcpSocket> s(socket);
        QMetaObject::invokeMethod(
            socket, [s] { if (s && s->state() == QAbstractSocket::ConnectedState) s->disconnectFromHost(); },
            Qt::QueuedConnection);
        return true;
    }
    void missingHandler(const QHttpServerRequest &r, QTcpSocket *socket) override {
        QHttpServerResponse resp(QHttpServerResponse::StatusCode::NotFound);
        resp.addHeader("Connection", "close");
        resp.write(makeResponder(r, socket));
        QPointer<QTcpSocket> s(socket);
        QMetaObject::invokeMethod(
            socket, [s] { if (s && s->state() == QAbstractSocket::ConnectedState) s->disconnectFromHost(); },
            Qt::QueuedConnection);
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
