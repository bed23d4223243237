#include "foundation/json.hpp"
#include "foundation/json_limites.hpp"

#include "foundation/text.hpp"

#include <utility>
#include <vector>

namespace json {
namespace {

// Builds the document from the parser's events, refusing a key that the object being
// built already holds where the rule says so (nlohmann's own builder would keep the last
// one silently).
template <class J>
class Builder {
  public:
    explicit Builder(DuplicateRule refuse, std::size_t max_values = SIZE_MAX)
        : refuse_(refuse), budget_(max_values) {}

    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    bool null() { return put(J(nullptr)); }
    bool boolean(bool b) { return put(J(b)); }
    bool number_integer(number_integer_t v) { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& s) { return put(J(std::move(s))); }
    bool binary(binary_t& b) { return put(J::binary(std::move(b))); }

    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        if (!spend()) return false;
        J& obj = *open_.back().value;
        if (obj.contains(k) && (!refuse_ || refuse_(path_, k))) {
            error_ = {"chave repetida \"" + text::lossy_utf8(k) + "\"", Error::Kind::duplicate_key};
            return false;
        }
        slot_ = &obj[k];
        key_ = k;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
        error_ = {"JSON inválido na posição " + std::to_string(position) + ": " +
                  text::lossy_utf8(e.what())};
        return false;
    }

    J take() { return std::move(root_); }
    const Error& error() const { return error_; }

  private:
    // Places a finished or newly opened value where the parser is and returns it.
    // Pointers stay valid: a container only grows while it is the innermost open one.
    J* place(J&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J& top = *open_.back().value;
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool spend() {
        if (budget_ == 0) {
            error_ = {std::string(kTooBig), Error::Kind::too_big};
            return false;
        }
        --budget_;
        return true;
    }

    bool put(J&& v) {
        if (!spend()) return false;
        place(std::move(v));
        return true;
    }

    bool open(typename J::value_t t) {
        if (!spend()) return false;
        if (open_.size() >= kMaxDepth) {
            error_ = {"JSON aninhado demais", Error::Kind::too_deep};
            return false;
        }
        const bool named = !open_.empty() && open_.back().value->is_object();
        if (named) path_.push_back(key_);
        open_.push_back({place(J(t)), named});
        return true;
    }

    bool close() {
        if (open_.back().named) path_.pop_back();
        open_.pop_back();
        return true;
    }

    struct Open {
        J* value;
        bool named;  // a member of an object: its key is on `path_`
    };

    DuplicateRule refuse_;
    std::size_t budget_;
    J root_;
    std::vector<Open> open_;
    std::vector<std::string> path_;
    string_t key_;
    J* slot_ = nullptr;
    Error error_;
};

template <class J>
std::expected<J, Error> parse_as(std::string_view text, DuplicateRule refuse = nullptr,
                                 std::size_t max_values = SIZE_MAX) {
    Builder<J> builder(refuse, max_values);
    try {
        if (!J::sax_parse(text.begin(), text.end(), &builder)) {
            return std::unexpected(builder.error());
        }
    } catch (const std::exception& e) {
        return std::unexpected(Error{"JSON inválido: " + text::lossy_utf8(e.what())});
    }
    return builder.take();
}

template <class J>
std::string dump(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool depth_within(std::string_view text, std::size_t max) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::expected<nlohmann::json, Error> parse(std::string_view text) {
    return parse_as<nlohmann::json>(text);
}

std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text) {
    return parse_as<nlohmann::ordered_json>(text);
}

std::expected<nlohmann::json, Error> parse(std::string_view text, std::size_t max_values) {
    return parse_as<nlohmann::json>(text, nullptr, max_values);
}

std::expected<nlohmann::json, Error> parse(std::string_view text, DuplicateRule refuse) {
    return parse_as<nlohmann::json>(text, refuse);
}

std::string compact(const nlohmann::json& value) {
    return dump(value, -1);
}

std::string compact(const nlohmann::ordered_json& value) {
    return dump(nlohmann::json(value), -1);
}

std::string pretty(const nlohmann::json& value) {
    return dump(value, 2);
}

std::string pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}

}  // namespace json
