// What the HTTP client tests share: loopback servers (nginx with a configuration of the test's,
// raw Python peers, socat replaying files of exact bytes) and one download or upload run the way
// the transfer driver runs it: request, response head, redirects, body steps.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/http.h"
#include "net_fixture.h"

namespace httptest {

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string shell(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

using mvtest::freePort;

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/mv-http-XXXXXX";
        path = mkdtemp(name);
        // nginx's workers may run as another user.
        chmod(path.c_str(), 0755);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// nginx in the foreground on two loopback ports, serving dir/www, logging each request's head.
struct Nginx {
    mvtest::Peer peer;
    int port = 0;
    int port2 = 0;
    std::string dir;

    bool start(const std::string &folder, const std::string &locations)
    {
        dir = folder;
        port = freePort();
        port2 = freePort();
        mkdir((dir + "/www").c_str(), 0755);
        const std::string conf = (getuid() == 0 ? "user root;\n" : "") + std::string(
            "worker_processes 1;\n"
            "pid ") + dir + "/nginx.pid;\n"
            "error_log " + dir + "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format heads '$request|$http_host|$http_user_agent|$http_authorization|$http_te|"
            "$http_connection|$content_type|$content_length';\n"
            "  access_log " + dir + "/access.log heads;\n"
            "  client_body_temp_path " + dir + "/body; proxy_temp_path " + dir + "/proxy;\n"
            "  fastcgi_temp_path " + dir + "/fcgi; uwsgi_temp_path " + dir + "/uwsgi; scgi_temp_path " + dir +
            "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
            "    listen 127.0.0.1:" + std::to_string(port2) + ";\n"
            "    root " + dir + "/www;\n" + locations +
            "  }\n"
            "}\n";
        std::string text = conf;
        for (size_t at; (at = text.find("@PORT2@")) != std::string::npos;)
            text.replace(at, 7, std::to_string(port2));
        writeFile(dir + "/nginx.conf", text);
        return peer.start({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf", "-g",
                           "daemon off;"});
    }

    // The access log's lines (nginx writes each as the request ends).
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(dir + "/access.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

struct Request {
    std::string proxy;
    std::string userAgent;
    std::string headers;
    std::string post;
    bool hasPost = false;
    bool redirect = true;
    bool fail404 = false;
    std::string file;  // a download into this file instead of memory
};

struct Outcome {
    int32_t code = -1;
    int32_t number = -1;
    std::string stringArg;
    int32_t status = 0;
    std::string data;
    uint64_t received = 0;
    uint64_t capacity = 0;  // the memory buffer's largest size
    int32_t redirects = 0;
    std::vector<std::string> urls;  // every URL requested
};

class HttpTest : public nettest::NetTest {
protected:
    std::unique_ptr<TransferRecord> t;
    std::string path;

    void TearDown() override
    {
        release();
        nettest::NetTest::TearDown();
    }

    void release()
    {
        if (t) {
            net_CloseConnection(t->control);
            http_FreeFormParts(t.get());
            std::free(t->buffer);
            if (t->file)
                file_Close(t->file);
            t.reset();
        }
    }

    TransferRecord *newRecord()
    {
        release();
        t = std::make_unique<TransferRecord>();
        t->callbackRef = t->userdataRef = -1;
        t->kind = TRANSFER_HTTP;
        return t.get();
    }

    // One transfer as the driver runs it. The form parts, when any, must be in the record already
    // (newRecord, then net_ParseFormData).
    Outcome fetch(const std::string &url, const Request &req = {}, bool keepRecord = false)
    {
        Outcome o;
        if (!keepRecord)
            newRecord();
        t->followRedirects = req.redirect ? 1 : 0;
        t->fail404 = req.fail404 ? 1 : 0;
        ParsedUrl first;
        if ((o.code = net_ParseUrl(url, req.proxy, 0, FTPBINARY, &first)) != 0)
            return o;
        ParsedUrl u = first;
        TransferOptions opts{};
        opts.proxy = req.proxy.empty() ? nullptr : req.proxy.c_str();
        opts.userAgent = req.userAgent.empty() ? nullptr : req.userAgent.c_str();
        opts.headers = req.headers.empty() ? nullptr : req.headers.c_str();
        if (req.hasPost) {
            opts.postData = req.post.data();
            opts.postSize = static_cast<uint32_t>(req.post.size());
        }
        uint64_t uploadSize = 0;
        if (t->parts) {
            uploadSize = http_FormBodySize(t->parts, t->boundary);
            opts.parts = t->parts;
            opts.uploadSize = uploadSize;
        }
        err_Words().numberArg = -1;
        err_Words().stringArg[0] = 0;
        auto fail = [&](int32_t rc) {
            o.code = rc;
            o.number = err_Words().numberArg;
            o.stringArg = err_Words().stringArg;
            o.status = t->status;
            return o;
        };
        for (;;) {
            o.urls.push_back(u.url);
            path = u.path;
            t->path = path.data();
            t->hasCredentials = u.hasCredentials;
            net_CloseConnection(t->control);
            t->control = nullptr;
            if (int32_t rc = net_OpenConnection(L, u.host.c_str(), u.port, NETPROTO_IPV4, nullptr, nullptr, nullptr,
                                                0, &t->control))
                return fail(rc);
            t->control->noEventPolling = 1;
            if (int32_t rc = http_SendRequest(L, t.get(), u, opts))
                return fail(rc);
            if (t->parts) {
                t->currentPart = t->parts;
                t->partHeaderSent = t->allPartsSent = 0;
                uint32_t all = 0;
                for (int i = 0; i < 1000000 && !all; i++)
                    if (int32_t rc = http_SendFormStep(L, t.get(), &all))
                        return fail(rc);
            }
            uint32_t redirect = 0;
            if (int32_t rc = http_ReadResponseHead(L, t->control, t.get(), &redirect))
                return fail(rc);
            if (!redirect)
                break;
            t->redirectCount++;
            const std::string next =
                http_RedirectUrl(u.url, reinterpret_cast<const char *>(t->locationBuffer));
            ParsedUrl n;
            if (int32_t rc = net_ParseUrl(next, req.proxy, 0, FTPBINARY, &n))
                return fail(rc);
            if (!n.hasCredentials && http_SameOrigin(first, n) && first.hasCredentials) {
                n.user = first.user;
                n.password = first.password;
                n.hasCredentials = 1;
            }
            u = n;
        }
        o.status = t->status;
        o.redirects = t->redirectCount;
        if (!req.file.empty())
            t->file = file_Open(req.file.c_str(), FILEMODE_WRITE, nullptr, nullptr);
        NetReceiveStep step{};
        uint32_t done = 0;
        for (int i = 0; i < 10000000 && !done; i++) {
            const int32_t rc = http_ReceiveBodyStep(L, t.get(), &step, &done);
            if (t->capacity > o.capacity)
                o.capacity = t->capacity;
            if (rc) {
                o.received = t->received;
                return fail(rc);
            }
        }
        o.code = 0;
        o.received = t->received;
        if (t->file) {
            file_Close(t->file);
            t->file = nullptr;
        } else if (t->buffer) {
            o.data.assign(reinterpret_cast<char *>(t->buffer), t->received);
        }
        return o;
    }
};

}  // namespace httptest
