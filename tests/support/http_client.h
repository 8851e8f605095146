// A plain HTTP/1.1 client on POSIX sockets for the status page's tests: one request per
// connection, the whole answer read until the server closes or the time bound passes.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

struct HttpAnswer {
    int status = 0;     // 0: no answer (refused, closed or cut off before a status line)
    std::string head;   // status line and headers
    std::string body;
};

// A connected socket to address:port, or -1.
inline int http_connect(const std::string &address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool http_send_all(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        off += (size_t)w;
    }
    return true;
}

// Reads until the answer is complete (Content-Length), the peer closes, or limitMs pass.
inline HttpAnswer http_read(int fd, int limitMs = 10000) {
    HttpAnswer a;
    std::string all;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        size_t hdr = all.find("\r\n\r\n");
        if (hdr != std::string::npos) {
            size_t cl = all.find("Content-Length:");
            if (cl == std::string::npos) cl = all.find("content-length:");
            if (cl != std::string::npos && cl < hdr) {
                size_t want = hdr + 4 + (size_t)atol(all.c_str() + cl + 15);
                if (all.size() >= want) break;
            }
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[65536];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        all.append(buf, (size_t)r);
    }
    size_t hdr = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") == 0 && hdr != std::string::npos) {
        a.status = atoi(all.c_str() + 9);
        a.head = all.substr(0, hdr);
        a.body = all.substr(hdr + 4);
    }
    return a;
}

// One request: method, path, extra header lines (each ending in "\r\n"), body.
inline HttpAnswer http_request(const std::string &address, int port, const std::string &method,
                               const std::string &path, const std::string &headers = "",
                               const std::string &body = "") {
    int fd = http_connect(address, port);
    if (fd < 0) return HttpAnswer();
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n" + headers +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    http_send_all(fd, req);
    HttpAnswer a = http_read(fd);
    close(fd);
    return a;
}

inline HttpAnswer http_get(const std::string &address, int port, const std::string &path) {
    return http_request(address, port, "GET", path);
}
