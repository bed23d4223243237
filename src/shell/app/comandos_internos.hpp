// What the command bodies share: strict argument reading and the body signatures.
#pragma once

#include "shell/app/app.hpp"

#include "foundation/json.hpp"

#include <stdexcept>

namespace app {

using Json = nlohmann::json;

// A bad argument: the call is rejected with this text and the body does not run.
struct ArgumentoRuim : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
  public:
    // The name is kept by value: bodies build their Args from a literal.
    Args(std::string comando, const Json& args) : comando_(std::move(comando)), args_(args) {}

    bool boolean(std::string_view nome) const {
        return need(nome, "booleano", json::as_bool(get(nome)));
    }
    std::string text(std::string_view nome) const {
        return std::string(need(nome, "texto", json::as_string(get(nome))));
    }
    // A text, or null; absent counts as null.
    std::optional<std::string> text_or_null(std::string_view nome) const {
        const Json* v = json::member(args_, nome);
        if (!v || v->is_null()) return std::nullopt;
        return text(nome);
    }
    uint32_t u32(std::string_view nome) const {
        return need(nome, "inteiro de 0 a 4294967295", json::as_unsigned<uint32_t>(get(nome)));
    }
    // The value, or nullptr when it is absent or null.
    const Json* value_or_null(std::string_view nome) const {
        const Json* v = json::member(args_, nome);
        return v && !v->is_null() ? v : nullptr;
    }
    // Any JSON value, as long as it is there.
    const Json& value(std::string_view nome) const { return get(nome); }
    int64_t i64(std::string_view nome) const {
        return need(nome, "inteiro", json::as_signed<int64_t>(get(nome)));
    }

  private:
    const Json& get(std::string_view nome) const {
        const Json* v = json::member(args_, nome);
        if (!v)
            throw ArgumentoRuim("falta o argumento '" + std::string(nome) + "' do comando " +
                                comando_);
        return *v;
    }
    template <class T>
    T need(std::string_view nome, std::string_view tipo, std::optional<T> v) const {
        if (!v)
            throw ArgumentoRuim("argumento '" + std::string(nome) + "' do comando " + comando_ +
                                " inválido: esperava " + std::string(tipo));
        return *v;
    }

    std::string comando_;
    const Json& args_;
};

using Sync = Json (*)(const App&, const Args&);
using Async = rt::asio::awaitable<Json> (*)(App, Json);

// The settings as the pages see them, from one consistent copy.
Json settings_view_json(const App& app, const settings::Settings& s);

// The settings and start-up bodies (ajustes.cpp).
Json cmd_bootstrap(const App& app, const Args&);
Json cmd_save_settings(const App& app, const Args& a);
Json cmd_set_startup(const App& app, const Args& a);
Json cmd_open_logs(const App& app, const Args&);
Json cmd_open_holyrics(const App& app, const Args&);
Json cmd_mic_permission(const App& app, const Args&);
Json cmd_open_mic_settings(const App& app, const Args&);
rt::asio::awaitable<Json> cmd_request_mic_permission(App app, Json);
Json cmd_logs_status(const App& app, const Args&);
rt::asio::awaitable<Json> cmd_send_logs_now(App app, Json);
Json cmd_baixar_modelos(const App& app, const Args&);

// The service builder's texts and backgrounds (montar_textos.cpp).
struct FundosLidos {
    std::vector<textos::Fundo> fundos;
    std::string motivo;  // "" when read or cached; else why the list is empty
};
// The Holyrics themes and backgrounds: the cached list unless forced, else read afresh.
rt::asio::awaitable<FundosLidos> read_backgrounds(std::shared_ptr<AppState> state, bool forcar);
rt::asio::awaitable<Json> cmd_montar_separar(App app, Json args);
void check_montar_separar(const Args& a);
rt::asio::awaitable<Json> cmd_montar_textos(App app, Json args);
void check_montar_textos(const Args& a);
rt::asio::awaitable<Json> cmd_montar_fundos(App app, Json);

}  // namespace app
