#include "fakes/http_fake.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fakes {
namespace {

int local_port(int fd, bool peer) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

}  // namespace

// The server library hands handlers no socket, so the connection of a request
// is found among the process's descriptors by its two ports and shut down:
// the client then sees the connection close with no reply at all.
void hang_up(uint16_t our_port, int peer_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == ::dirfd(dir)) continue;
        if (local_port(fd, false) == our_port && local_port(fd, true) == peer_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    ::closedir(dir);
}

std::optional<std::string> LoggedRequest::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return std::nullopt;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    return std::nullopt;
}

Reply Reply::json(std::string body, int status) {
    return Reply{status, "application/json", std::move(body)};
}
Reply Reply::no_content() {
    return Reply{204, "", ""};
}

namespace {
Fault make_fault(FaultKind kind, std::string path) {
    Fault f;
    f.kind = kind;
    f.path = std::move(path);
    return f;
}
}  // namespace

Fault Fault::slow(std::chrono::milliseconds delay, std::string path) {
    Fault f = make_fault(FaultKind::Slow, std::move(path));
    f.delay = delay;
    return f;
}
Fault Fault::slow_body(std::chrono::milliseconds delay, std::string path) {
    Fault f = make_fault(FaultKind::SlowBody, std::move(path));
    f.delay = delay;
    return f;
}
Fault Fault::html(std::string path) {
    return make_fault(FaultKind::Html, std::move(path));
}
Fault Fault::not_json(std::string path) {
    return make_fault(FaultKind::NotJson, std::move(path));
}
Fault Fault::empty(std::string path) {
    return make_fault(FaultKind::Empty, std::move(path));
}
Fault Fault::status_code(int status, std::string body, std::string path) {
    Fault f = make_fault(FaultKind::Status, std::move(path));
    f.status = status;
    f.body = std::move(body);
    return f;
}
Fault Fault::close_without_reply(std::string path) {
    return make_fault(FaultKind::CloseWithoutReply, std::move(path));
}
Fault Fault::truncated_body(std::string path) {
    return make_fault(FaultKind::TruncatedBody, std::move(path));
}
Fault Fault::announced_length(std::uint64_t length, std::chrono::milliseconds delay,
                              std::string path) {
    Fault f = make_fault(FaultKind::AnnouncedLength, std::move(path));
    f.length = length;
    f.delay = delay;
    return f;
}
Fault Fault::trickle(std::chrono::milliseconds every, std::string path) {
    Fault f = make_fault(FaultKind::Trickle, std::move(path));
    f.delay = every;
    return f;
}

struct HttpFake::Server {
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool running = false;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<LoggedRequest> log;
    std::vector<Fault> faults;

    // Waits up to `delay`; false when the fake is stopping.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, delay, [&] { return stopping; });
    }
};

HttpFake::HttpFake() : server_(std::make_unique<Server>()) {}

HttpFake::~HttpFake() {
    stop();
}

uint16_t HttpFake::start() {
    return start_at("127.0.0.1", 0);
}

uint16_t HttpFake::start_at(std::string address, uint16_t wanted) {
    Server& s = *server_;
    if (s.running) return s.port;
    s.stopping = false;
    s.http = std::make_unique<httplib::Server>();
    s.http->new_task_queue = [] { return new httplib::ThreadPool(16); };
    s.http->set_keep_alive_timeout(2);
    s.http->set_tcp_nodelay(true);  // headers and body go out in separate writes
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Server& s = *server_;
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        if (const auto q = req.target.find('?'); q != std::string::npos)
            entry.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.params) entry.params.emplace_back(name, value);
        for (const auto& [name, value] : req.headers) entry.headers.emplace_back(name, value);
        entry.body = req.body;
        entry.remote_port = req.remote_port;
        entry.time = std::chrono::system_clock::now();

        std::optional<Fault> fault;
        {
            std::lock_guard lock(s.mutex);
            s.log.push_back(entry);
            for (Fault& f : s.faults) {
                if (!f.path.empty() && f.path != entry.path) continue;
                if (f.spare > 0)
                    --f.spare;
                else
                    fault = f;
            }
        }
        if (fault) switch (fault->kind) {
                case FaultKind::Slow:
                    if (!s.pause(fault->delay)) return;
                    break;
                case FaultKind::Html:
                    res.set_content("<!DOCTYPE html><html><body><h1>It works!</h1></body></html>",
                                    "text/html");
                    return;
                case FaultKind::NotJson:
                    res.set_content("isto não é JSON {", "text/plain");
                    return;
                case FaultKind::Empty:
                    res.status = 200;
                    return;
                case FaultKind::Status:
                    res.status = fault->status;
                    if (!fault->body.empty()) res.set_content(fault->body, "application/json");
                    return;
                case FaultKind::CloseWithoutReply:
                    hang_up(s.port, req.remote_port);
                    return;
                case FaultKind::SlowBody:
                case FaultKind::TruncatedBody:
                case FaultKind::AnnouncedLength:
                case FaultKind::Trickle:
                    break;
            }

        const Reply reply = answer(entry);
        res.status = reply.status;
        if (fault && fault->kind == FaultKind::AnnouncedLength) {
            auto body = std::make_shared<std::string>(reply.body);
            const auto delay = fault->delay;
            res.set_content_provider(
                static_cast<size_t>(fault->length),
                reply.content_type.empty() ? "application/json" : reply.content_type,
                [&s, body, delay](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0 && !body->empty())
                        return sink.write(body->data(), body->size());
                    s.pause(delay);
                    return false;
                });
            return;
        }
        if (fault && fault->kind == FaultKind::Trickle) {
            auto body = std::make_shared<std::string>(reply.body.empty() ? "{}" : reply.body);
            const auto every = fault->delay;
            res.set_content_provider(
                body->size(), reply.content_type.empty() ? "application/json" : reply.content_type,
                [&s, body, every](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0 && !s.pause(every)) return false;
                    return sink.write(body->data() + offset, 1);
                });
            return;
        }
        if (fault &&
            (fault->kind == FaultKind::SlowBody || fault->kind == FaultKind::TruncatedBody)) {
            auto body = std::make_shared<std::string>(reply.body.empty() ? "{}" : reply.body);
            const bool truncate = fault->kind == FaultKind::TruncatedBody;
            const auto delay = fault->delay;
            res.set_content_provider(
                body->size(), reply.content_type.empty() ? "application/json" : reply.content_type,
                [&s, body, truncate, delay](size_t offset, size_t, httplib::DataSink& sink) {
                    const size_t half = body->size() / 2;
                    if (offset == 0) return sink.write(body->data(), std::max<size_t>(half, 1));
                    if (truncate || !s.pause(delay)) return false;
                    return sink.write(body->data() + offset, body->size() - offset);
                });
            return;
        }
        if (!reply.body.empty() || !reply.content_type.empty())
            res.set_content(reply.body,
                            reply.content_type.empty() ? "text/plain" : reply.content_type);
    };
    const std::string any = R"(.*)";
    s.http->Get(any, handler);
    s.http->Post(any, handler);
    s.http->Put(any, handler);
    s.http->Delete(any, handler);
    s.http->Patch(any, handler);
    const int port = wanted == 0 ? s.http->bind_to_any_port(address)
                                 : (s.http->bind_to_port(address, wanted) ? wanted : -1);
    if (port <= 0) throw std::runtime_error("fake: cannot bind " + address);
    s.address = std::move(address);
    s.port = static_cast<uint16_t>(port);
    s.thread = std::thread([&s] { s.http->listen_after_bind(); });
    // A stop before the loop runs would be lost; wait for it to run.
    while (!s.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.running = true;
    return s.port;
}

void HttpFake::stop() {
    Server& s = *server_;
    if (!s.running) return;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    s.http->stop();
    if (s.thread.joinable()) s.thread.join();
    s.running = false;
}

bool HttpFake::running() const {
    return server_->running;
}
uint16_t HttpFake::port() const {
    return server_->port;
}
std::string HttpFake::base_url() const {
    return "http://" + server_->address + ":" + std::to_string(server_->port);
}

std::vector<LoggedRequest> HttpFake::log() const {
    std::lock_guard lock(server_->mutex);
    return server_->log;
}

void HttpFake::clear_log() {
    std::lock_guard lock(server_->mutex);
    server_->log.clear();
}

std::vector<LoggedRequest> HttpFake::requests_to(std::string_view path) const {
    std::vector<LoggedRequest> out;
    for (auto& r : log())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

void HttpFake::set_fault(Fault fault) {
    std::lock_guard lock(server_->mutex);
    server_->faults.push_back(std::move(fault));
}

void HttpFake::clear_faults() {
    std::lock_guard lock(server_->mutex);
    server_->faults.clear();
}

uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("fake: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("fake: cannot bind a loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace fakes
