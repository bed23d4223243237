#include "foundation/net.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "foundation/rt.hpp"

namespace net {
namespace {

constexpr std::size_t kIdleHandles = 8;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FailureKind classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FailureKind::Connect;
        default:
            return FailureKind::Transport;
    }
}

// curl_easy_strerror gives a fixed text per code, never the address.
std::string describe(FailureKind kind, CURLcode code) {
    switch (kind) {
        case FailureKind::Timeout:
            return "o tempo limite da requisição passou";
        case FailureKind::Connect:
            return "não deu para conectar";
        case FailureKind::Cancelled:
            return "requisição cancelada";
        case FailureKind::Transport:
        case FailureKind::TooLarge:
            break;
    }
    return std::string("falha de transporte (") + curl_easy_strerror(code) + ")";
}

std::string describe_body(FailureKind kind, CURLcode code) {
    if (kind == FailureKind::Timeout) return "a resposta não chegou inteira a tempo";
    return std::string("a resposta chegou incompleta (") + curl_easy_strerror(code) + ")";
}

bool has_line_break(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the callbacks of one transfer fill in.
struct Exchange {
    const Request* request = nullptr;
    std::size_t max_body = 0;
    Response response;
    bool headers_done = false;
    bool over_cap = false;
    bool sink_refused = false;
    bool clear_credential_refused = false;
    bool head_given = false;
};

bool is_loopback(const curl_sockaddr& a) {
    if (a.family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a.addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a.family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Opens the socket of a connection that will carry a credential without TLS: only
// towards this computer. Runs before any packet is sent.
curl_socket_t open_loopback_only(void* user, curlsocktype, curl_sockaddr* address) {
    if (!is_loopback(*address)) {
        static_cast<Exchange*>(user)->clear_credential_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view https = "https://";
    if (url.size() < https.size()) return false;
    for (std::size_t i = 0; i < https.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != https[i]) return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) reply before it is forgotten.
        ex->response.headers.clear();
        ex->response.reason.clear();
        ex->headers_done = false;
        std::string_view rest = line.substr(
            line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        const auto space = rest.find(' ');
        ex->response.status = 0;
        for (char c : rest.substr(0, space)) {
            if (c < '0' || c > '9') break;
            ex->response.status = ex->response.status * 10 + (c - '0');
            if (ex->response.status > 999) break;
        }
        if (space != std::string_view::npos) ex->response.reason = trim(rest.substr(space + 1));
    } else if (trim(line).empty()) {
        if (ex->response.status >= 200) ex->headers_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        ex->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view piece(data, size * count);
    if (ex->request->sink) {
        if (!ex->head_given && ex->request->on_head) {
            ex->head_given = true;
            if (!ex->request->on_head(ex->response.status, ex->response.headers)) {
                ex->sink_refused = true;
                return 0;
            }
        }
        if (!ex->request->sink(piece)) {
            ex->sink_refused = true;
            return 0;
        }
        return piece.size();
    }
    if (ex->response.body.size() + piece.size() > ex->max_body) {
        ex->over_cap = true;
        return 0;
    }
    ex->response.body.append(piece);
    return piece.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->request->cancel && ex->request->cancel->cancelled() ? 1 : 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

void set_timeouts(CURL* h, const Options& o) {
    const auto ms = [](std::chrono::milliseconds d) {
        return std::max<long>(1, static_cast<long>(d.count()));
    };
    const bool whole = o.timeout.count() > 0;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, whole ? ms(o.timeout) : 0L);
    const auto connect = o.connect_timeout.count() > 0 ? o.connect_timeout : o.timeout;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect.count() > 0 ? ms(connect) : 0L);
    if (o.stall_timeout.count() > 0) {
        const long seconds = std::max<long>(1, static_cast<long>(o.stall_timeout.count() / 1000));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    }
}

std::string full_url(const Request& r) {
    if (r.query.empty()) return r.url;
    std::string url = r.url;
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : r.query) {
        url += sep;
        url += percent_encode(name);
        url += '=';
        url += percent_encode(value);
        sep = '&';
    }
    return url;
}

}  // namespace

Request Request::json(std::string method, std::string url, std::string json_text) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(json_text);
    r.content_type = "application/json";
    return r;
}

std::string Response::status_line() const {
    std::string_view phrase = reason_phrase(status);
    if (phrase.empty()) phrase = reason;
    std::string out = std::to_string(status);
    if (!phrase.empty()) {
        out += ' ';
        out += phrase;
    }
    return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [n, v] : headers)
        if (n == key) return v;
    return std::nullopt;
}

struct HttpClient::Transport {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mutex;
    std::vector<CURL*> idle;

    Transport() {
        global_init();
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Transport::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Transport::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Transport() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Transport*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Transport*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    // An easy handle keeps its own live connections; reusing handles is what
    // lets copies of a client reuse connections.
    CURL* take() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                curl_easy_reset(h);
                return h;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* h) {
        std::lock_guard lock(pool_mutex);
        if (idle.size() < kIdleHandles) {
            idle.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }
};

HttpClient::HttpClient(Options options)
    : options_(options), transport_(std::make_shared<Transport>()) {}

Result HttpClient::send(const Request& request) const {
    const auto transport = transport_;
    for (const auto& [name, value] : request.headers)
        if (has_line_break(name) || has_line_break(value) || name.empty())
            return std::unexpected(Failure{FailureKind::Transport, "cabeçalho inválido"});
    if ((request.bearer && has_line_break(*request.bearer)) || has_line_break(request.method) ||
        has_line_break(request.content_type))
        return std::unexpected(Failure{FailureKind::Transport, "cabeçalho inválido"});

    CURL* h = transport->take();
    if (!h || !transport->share)
        return std::unexpected(
            Failure{FailureKind::Transport, "não deu para criar o cliente HTTP"});

    Exchange ex;
    ex.request = &request;
    ex.max_body = options_.max_body;

    const std::string url = full_url(request);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, transport->share);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set_timeouts(h, options_);
    // A reply announced beyond what is kept is refused before its body is waited for.
    if (!request.sink && request.method != "HEAD")
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::size_t>(ex.max_body, INT64_MAX)));
    // The trust store that OpenSSL's own clients take from the environment (a test's
    // certificate authority, a company's proxy root); peers are verified either way.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
        curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    if (options_.direct) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (request.bearer && !request.bearer->empty() && !starts_with_https(request.url)) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_only);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
        // A connection kept from an earlier request never went through that check.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body || request.method == "POST") {
            const std::string& body = request.body ? *request.body : url;  // any valid pointer
            const curl_off_t size = request.body ? static_cast<curl_off_t>(body.size()) : 0;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        }
    }

    HeaderList headers;
    headers.add("Expect:");
    if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) ex.response.status = status;
    }
    // The handle must not keep pointers into this call's data.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_SHARE, nullptr);
    transport->give_back(h);

    if (code == CURLE_OK) return std::move(ex.response);
    if (ex.clear_credential_refused && code == CURLE_COULDNT_CONNECT)
        return std::unexpected(Failure{FailureKind::Transport, std::string(kSemTlsSoLocal)});
    if (request.cancel && request.cancel->cancelled())
        return std::unexpected(
            Failure{FailureKind::Cancelled, describe(FailureKind::Cancelled, code)});
    if (ex.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
        ex.response.body.clear();
        ex.response.body_failure =
            Failure{FailureKind::TooLarge, "a resposta passou do limite de " +
                                               std::to_string(options_.max_body) + " bytes"};
        return std::move(ex.response);
    }
    if (ex.sink_refused) {
        ex.response.body_failure =
            Failure{FailureKind::Transport, "a gravação da resposta foi interrompida"};
        return std::move(ex.response);
    }
    const FailureKind kind = classify(code);
    if (ex.headers_done) {
        ex.response.body_failure = Failure{kind, describe_body(kind, code)};
        return std::move(ex.response);
    }
    return std::unexpected(Failure{kind, describe(kind, code)});
}

// The blocking job only refers to this coroutine's own copies, which live until
// it has finished (g++ 12 may destroy a temporary of a co_await expression twice,
// so the job must hold nothing that cannot bear that).
boost::asio::awaitable<Result> send_async(HttpClient client, Request request) {
    co_return co_await rt::blocking([&client, &request] { return client.send(request); });
}

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "";
    }
}

}  // namespace net
