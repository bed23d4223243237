#include "shell/gtk/shell_gtk.hpp"

#include "assembly/montar_analise.hpp"
#include "foundation/json.hpp"
#include "foundation/json_limites.hpp"
#include "platform/processos.hpp"
#include "shell/app/app.hpp"
#include "shell/app/assets.hpp"
#include "shell/app/config.hpp"
#include "shell/gtk/atalhos_x11.hpp"
#include "shell/gtk/entrega_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kOrigem = "sambriquel://app/";

// The longest call a page may make, in UTF-16 units of its JSON text (what the page and the
// engine's strings both know without reading the text). The longest call the pages make
// carries a liturgy at the service builder's bound, montar::MAX_CARACTERES characters, and
// JSON writes one character in at most six units (a control character as "\u0001"; a quote
// or a line break takes two, a character past U+FFFF two, an accent written as combining
// marks at most four). The other calls that carry text hold a few liturgies at most, nearly
// all of one unit a character. A longer call is no page's, and is refused before it is
// converted or parsed: reading it would hold the window's other calls for seconds.
constexpr std::size_t kMaxChamada = 6 * montar::MAX_CARACTERES + 4096;  // 4096: name and keys

// The refusal of a longer call, as the page shows it.
constexpr const char* kChamadaGrande =
    "Texto demais de uma vez: o Sambriquel não recebe um pedido desse tamanho. Envie menos "
    "texto de cada vez.";

// Pages may load only what the program serves. Scripts come only from the program's files
// (the pages load module scripts by address and set no handler in markup), so markup
// that reaches a page cannot run script; inline styles stay the pages'.
constexpr const char* kPoliticaDeConteudo =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' "
    "blob:; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// Injected at document start into every page of the program: invoke and listen, the
// current window, and the drag regions. Events arrive as JSON text through
// __SAMBRIQUEL_ENTREGA__, which the shell calls with the text as an argument.
// A call goes to the shell as one JSON text; arguments nested deeper than the shell reads,
// and calls longer than it takes, are refused here at once (WebKit would drop a message
// nested so deep unanswered, and carrying megabytes across holds the page and the shell).
// Texts whose length alone passes the bound are refused before the call is written.
constexpr const char* kPonte = R"JS((() => {
  'use strict';
  if (window.__SAMBRIQUEL__ || location.protocol !== 'sambriquel:') return;
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sambriquel;
  if (!canal) return;
  const texto = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const recusa = (valor) => {
    const pilha = [[valor, 1]];
    const vistos = new Set();
    let unidades = 0;
    while (pilha.length) {
      const [v, nivel] = pilha.pop();
      if (typeof v === 'string') unidades += v.length;
      if (unidades > TAMANHO) return GRANDE;
      if (v === null || typeof v !== 'object' || vistos.has(v)) continue;
      if (nivel > PROFUNDIDADE) return 'chamada inválida';
      vistos.add(v);
      for (const k of Object.keys(v)) {
        unidades += k.length;
        pilha.push([v[k], nivel + 1]);
      }
    }
    return '';
  };
  const invoke = (nome, args) => {
    let pedido;
    try {
      const chamada = { nome: String(nome), args: args === undefined ? {} : args };
      const motivo = recusa(chamada);
      if (motivo) return Promise.reject(motivo);
      const texto_da_chamada = JSON.stringify(chamada);
      if (texto_da_chamada.length > TAMANHO) return Promise.reject(GRANDE);
      pedido = canal.postMessage(texto_da_chamada);
    } catch (e) {
      return Promise.reject(texto(e));
    }
    return Promise.resolve(pedido).then((r) => JSON.parse(r), (e) => { throw texto(e); });
  };
  const ouvintes = new Map();
  const listen = (nome, handler) => {
    const lista = ouvintes.get(nome) || new Set();
    ouvintes.set(nome, lista);
    const registro = { handler };
    lista.add(registro);
    return Promise.resolve(() => { lista.delete(registro); });
  };
  const entregar = (nome, carga) => {
    const lista = ouvintes.get(nome);
    if (!lista) return;
    const payload = JSON.parse(carga);
    for (const r of [...lista]) {
      try { r.handler({ event: nome, payload }); } catch (e) { console.error(e); }
    }
  };
  const janela = Object.freeze({
    label: ROTULO,
    minimize: () => invoke('janela|minimizar'),
    toggleMaximize: () => invoke('janela|maximizar'),
    close: () => invoke('janela|fechar'),
  });
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-arrastar]') || e.target.closest('button, a, input, select, textarea, [data-sem-arrastar]')) return;
    e.preventDefault();
    invoke('janela|arrastar').catch(() => {});
  }, true);
  Object.defineProperty(window, '__SAMBRIQUEL__', { value: Object.freeze({ invoke, listen, janela }) });
  Object.defineProperty(window, '__SAMBRIQUEL_ENTREGA__', { value: entregar });
})();)JS";

struct Janela {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class Shell final : public app::Janelas {
  public:
    app::config::Config config;
    app::App app;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    bool encerrando = false;  // the exit steps have started
    std::map<std::string, Janela, std::less<>> janelas;

    // ---- app::Janelas ----
    void no_principal(std::function<void()> job) override {
        std::lock_guard lock(fila_mutex_);
        fila_.push_back(std::move(job));
        if (agendado_) return;
        agendado_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::drenar, this, nullptr);
    }
    bool existe(std::string_view label) const override {
        return janelas.find(label) != janelas.end();
    }
    void emitir(std::string_view label, std::string_view evento,
                const std::string& payload) override {
        std::vector<WebKitWebView*> views;
        for (auto& [nome, j] : janelas)
            if (label.empty() || nome == label) views.push_back(j.view);
        entrega_gtk::entregar(views, evento, payload);
    }
    void mostrar(std::string_view label, bool acima) override {
        const auto it = janelas.find(label);
        if (it == janelas.end()) return;
        gtk_window_set_keep_above(GTK_WINDOW(it->second.window), acima);
        gtk_widget_show_all(it->second.window);
    }
    void esconder(std::string_view label) override {
        const auto it = janelas.find(label);
        if (it != janelas.end()) gtk_widget_hide(it->second.window);
    }
    std::expected<void, std::string> criar_aviso(bool visivel) override;
    void sair() override { gtk_main_quit(); }

    Janela& criar(const app::config::Janela& c);

  private:
    static gboolean drenar(gpointer data) {
        auto* self = static_cast<Shell*>(data);
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(self->fila_mutex_);
            jobs.swap(self->fila_);
            self->agendado_ = false;
        }
        for (auto& job : jobs) job();
        return G_SOURCE_REMOVE;
    }

    std::mutex fila_mutex_;
    std::deque<std::function<void()>> fila_;
    bool agendado_ = false;
};

Shell* g_shell = nullptr;  // the one shell of the process, for the GTK callbacks

// ---- The "sambriquel" scheme ------------------------------------------------------------

void servir(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app::assets::Asset> asset;
    if (uri.starts_with(kOrigem) && path) asset = app::assets::buscar(path);
    if (!asset) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "não encontrado: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPoliticaDeConteudo);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool do_programa(const char* uri) {
    return uri && std::string_view(uri).starts_with(kOrigem);
}

// Navigation stays on the program's pages; no page opens another window.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (do_programa(uri))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- The bridge: one page call -------------------------------------------------------------

struct PedidoPendente {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void responder_ok(PedidoPendente* p, const std::string& text) {
    JSCValue* value = jsc_value_new_string(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

void responder_erro(PedidoPendente* p, const std::string& text) {
    webkit_script_message_reply_return_error_message(p->reply, text.c_str());
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

// Answers once, on the main thread, from whichever thread the body ends on.
app::Resposta resposta_para(PedidoPendente* pendente) {
    auto once = std::make_shared<std::once_flag>();
    auto ok = [pendente, once](Json v) {
        std::call_once(*once, [&] {
            g_shell->no_principal(
                [pendente, text = json::compact(v)] { responder_ok(pendente, text); });
        });
    };
    auto erro = [pendente, once](std::string text) {
        std::call_once(*once, [&] {
            g_shell->no_principal(
                [pendente, text = std::move(text)] { responder_erro(pendente, text); });
        });
    };
    return {std::move(ok), std::move(erro)};
}

// The window commands of the page's own title bar.
std::optional<std::string> comando_de_janela(Janela& j, std::string_view nome) {
    if (nome == "janela|minimizar")
        gtk_window_iconify(GTK_WINDOW(j.window));
    else if (nome == "janela|maximizar") {
        if (gtk_window_is_maximized(GTK_WINDOW(j.window)))
            gtk_window_unmaximize(GTK_WINDOW(j.window));
        else
            gtk_window_maximize(GTK_WINDOW(j.window));
    } else if (nome == "janela|fechar") {
        if (j.label == "main")
            gtk_window_close(GTK_WINDOW(j.window));
        else
            gtk_widget_hide(j.window);
    } else if (nome == "janela|arrastar") {
        GdkDisplay* display = gtk_widget_get_display(j.window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(j.window), 1, x, y, GDK_CURRENT_TIME);
    } else {
        return std::nullopt;
    }
    return "null";
}

// The length of a page's text in UTF-16 units, read from the engine's string as it is:
// converting it first would copy the whole text.
double unidades(JSCValue* texto) {
    JSCValue* length = jsc_value_object_get_property(texto, "length");
    const double n = jsc_value_to_double(length);
    g_object_unref(length);
    return n;
}

gboolean mensagem(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer data) {
    auto* label = static_cast<std::string*>(data);
    const auto it = g_shell->janelas.find(*label);
    if (it == g_shell->janelas.end()) return FALSE;
    Janela& j = it->second;
    // Only the program's own pages, in a window that holds the permissions, may call.
    if (!do_programa(webkit_web_view_get_uri(j.view)) ||
        !app::config::tem_acesso(g_shell->config, j.label)) {
        webkit_script_message_reply_return_error_message(reply, "página sem acesso ao Sambriquel");
        return TRUE;
    }
    // The bridge sends one JSON text; a longer one than a page sends, and nesting beyond
    // what the parser takes, are refused before any conversion or parsing.
    if (jsc_value_is_string(value) && unidades(value) > kMaxChamada) {
        webkit_script_message_reply_return_error_message(reply, kChamadaGrande);
        return TRUE;
    }
    std::expected<Json, json::Error> call = std::unexpected(json::Error{});
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text && json::depth_within(text, json::kMaxDepth)) call = json::parse(text);
        g_free(text);
    }
    const Json* nome = call ? json::member(*call, "nome") : nullptr;
    if (!nome || !nome->is_string()) {
        webkit_script_message_reply_return_error_message(reply, "chamada inválida");
        return TRUE;
    }
    app::Chamada chamada{j.label, nome->get<std::string>(), Json::object()};
    if (const Json* args = json::member(*call, "args")) chamada.args = *args;

    if (auto answered = comando_de_janela(j, chamada.nome)) {
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answered->c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return TRUE;
    }
    auto* pendente = new PedidoPendente{webkit_script_message_reply_ref(reply),
                                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    app::Resposta resposta = resposta_para(pendente);
    const std::string nome_chamado = chamada.nome;
    if (!app::command_dispatch(g_shell->app, std::move(chamada), resposta))
        resposta.erro(app::comando_desconhecido(nome_chamado));
    return TRUE;
}

// ---- Windows ------------------------------------------------------------------------------

// The program's icon for every window: the embedded SVG drawn at 16 to 256 pixels,
// smallest first. X11 window managers read _NET_WM_ICON, which GDK fills in list order
// while the total fits a request of 262,144 values, so a 512 × 512 image (just over that
// alone) would never get there; GDK would still draw the largest image of the list into
// the window's older icon pixmap when the window is realised, which at 512 × 512 held the
// window's first showing some 20 ms more than at 256 × 256.
// Empty when the SVG cannot be drawn (the windows then keep the desktop's generic icon).
GdkPixbuf* desenhar_icone(const std::string& svg, int lado) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return nullptr;
    gdk_pixbuf_loader_set_size(loader, lado, lado);
    const bool escrito = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
    const bool fechado = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = escrito && fechado ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

GList* icones_do_programa() {
    static GList* const icones = []() -> GList* {
        const auto svg = app::assets::buscar("/img/sambriquel.svg");
        if (!svg) return nullptr;
        GList* lista = nullptr;
        for (int lado : {16, 24, 32, 48, 64, 128, 256})
            if (GdkPixbuf* p = desenhar_icone(svg->bytes, lado)) lista = g_list_append(lista, p);
        return lista;
    }();
    return icones;
}

void pintar_fundo(GtkWidget* window, WebKitWebView* view, std::string_view cor) {
    GdkRGBA rgba{};
    gdk_rgba_parse(&rgba, std::string(cor).c_str());
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + std::string(cor) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The program's one orderly exit; a second request while it runs changes nothing.
void encerrar(std::string_view motivo) {
    if (g_shell->encerrando) return;
    g_shell->encerrando = true;
    app::on_exit(g_shell->app, motivo);
    g_shell->sair();
}

gboolean ao_fechar_principal(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the main window is the program's exit, even with the pop-up still around.
    encerrar("janela fechada");
    return TRUE;
}

// A logout or a shutdown sends SIGTERM, a terminal SIGINT: both leave as the window does.
gboolean ao_sinal(gpointer motivo) {
    encerrar(static_cast<const char*>(motivo));
    return G_SOURCE_CONTINUE;
}

void ao_destruir(GtkWidget*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    g_shell->janelas.erase(*label);
}

Janela& Shell::criar(const app::config::Janela& c) {
    Janela j;
    j.label = std::string(c.label);
    auto* label_data = new std::string(j.label);  // freed with the window

    WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
    const std::string ponte = "const ROTULO = " + json::compact(Json(j.label)) +
                              ";\nconst PROFUNDIDADE = " + std::to_string(json::kMaxDepth) +
                              ";\nconst TAMANHO = " + std::to_string(kMaxChamada) +
                              ";\nconst GRANDE = " + json::compact(Json(kChamadaGrande)) + ";\n" +
                              kPonte;
    WebKitUserScript* script =
        webkit_user_script_new(ponte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(conteudo, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, "sambriquel",
                                                                           nullptr);
    g_signal_connect(conteudo, "script-message-with-reply-received", G_CALLBACK(mensagem),
                     label_data);

    WebKitSettings* ajustes = webkit_settings_new();
    webkit_settings_set_enable_javascript(ajustes, TRUE);
    // Pages write to the clipboard only from the operator's clicks (the asynchronous
    // clipboard, allowed during a user gesture); scripts get no other access to it.
    webkit_settings_set_javascript_can_access_clipboard(ajustes, FALSE);
    webkit_settings_set_enable_developer_extras(ajustes, automation);
    webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
    // The pages are drawn by the CPU straight into the window: no GL context in either
    // process (on the projection computer the GPU belongs to the projection program, and
    // without one the GL path emulates it in software at several times the cost and about
    // 120 MB more), and nothing a page shows needs 3D.
    webkit_settings_set_hardware_acceleration_policy(ajustes,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Every window after the first shares the main window's web process (one engine, one
    // JavaScript heap and one set of caches for the whole program).
    const auto principal = janelas.find(config.principal.label);
    WebKitWebView* parente = principal != janelas.end() ? principal->second.view : nullptr;
    j.view = WEBKIT_WEB_VIEW(
        parente ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parente,
                               "user-content-manager", conteudo, "settings", ajustes, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                               conteudo, "settings", ajustes, "is-controlled-by-automation",
                               automation, nullptr));
    g_object_unref(conteudo);
    g_object_unref(ajustes);
    g_signal_connect(j.view, "decide-policy", G_CALLBACK(decidir), nullptr);
    // The page starts loading before the window is built around it: the web process's
    // launch, the longest step of the start, runs meanwhile.
    webkit_web_view_load_uri(j.view,
                             (std::string("sambriquel://app") + std::string(c.pagina)).c_str());

    j.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(j.window);
    gtk_window_set_title(w, std::string(c.titulo).c_str());
    if (GList* icones = icones_do_programa()) gtk_window_set_icon_list(w, icones);
    gtk_window_set_default_size(w, c.largura, c.altura);
    gtk_window_set_resizable(w, c.redimensionavel);
    if (!c.redimensionavel) gtk_widget_set_size_request(GTK_WIDGET(j.view), c.largura, c.altura);
    if (c.min_largura > 0) {
        GdkGeometry geo{};
        geo.min_width = c.min_largura;
        geo.min_height = c.min_altura;
        gtk_window_set_geometry_hints(w, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    if (c.decoracoes) {
        // A title bar that is never shown: the system frame stays, the page draws the bar.
        GtkWidget* barra = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(barra, TRUE);
        gtk_window_set_titlebar(w, barra);
    } else
        gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, c.sempre_acima);
    gtk_window_set_focus_on_map(w, c.foco_ao_mostrar);
    gtk_window_set_accept_focus(w, c.foco_ao_mostrar);
    pintar_fundo(j.window, j.view, c.fundo);
    gtk_container_add(GTK_CONTAINER(j.window), GTK_WIDGET(j.view));
    g_signal_connect_data(
        j.window, "destroy", G_CALLBACK(ao_destruir), label_data,
        [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); }, G_CONNECT_DEFAULT);
    return janelas.insert_or_assign(j.label, j).first->second;
}

std::expected<void, std::string> Shell::criar_aviso(bool visivel) {
    if (existe("aviso")) return {};
    Janela& j = criar(config.aviso);
    GtkWindow* w = GTK_WINDOW(j.window);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);

    // On the main window's monitor, else the primary one, else where the system puts it.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (const auto m = janelas.find("main"); m != janelas.end()) {
        if (GdkWindow* gw = gtk_widget_get_window(m->second.window))
            monitor = gdk_display_get_monitor_at_window(display, gw);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);  // logical pixels
        const auto pos = app::config::posicao_aviso(r.x, r.y, r.width, r.height);
        gtk_window_move(w, pos.x, pos.y);
    }
    gtk_widget_realize(j.window);
    if (visivel) gtk_widget_show_all(j.window);
    return {};
}

// ---- Automation (WebDriver) -------------------------------------------------------------

WebKitWebView* view_para_automacao(WebKitAutomationSession*, gpointer) {
    const auto it = g_shell->janelas.find("main");
    return it == g_shell->janelas.end() ? nullptr : it->second.view;
}

void automacao_iniciada(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Sambriquel");
    webkit_application_info_set_version(info, 3, 8, 9);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_para_automacao), nullptr);
}

// ---- Start-up -------------------------------------------------------------------------------

// The configuration is built on a one-off thread with an 8 MiB stack.
std::optional<app::config::Config> construir_config() {
    struct Saida {
        std::optional<app::config::Config> config;
    } saida;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            try {
                static_cast<Saida*>(p)->config = app::config::construir();
            } catch (const std::exception& e) {
                settings::app_log(std::string("configuração inválida: ") + e.what());
            }
            return nullptr;
        },
        &saida);
    pthread_attr_destroy(&attr);
    if (started != 0) return std::nullopt;
    pthread_join(thread, nullptr);
    return saida.config;
}

WebKitWebContext* criar_contexto(bool automation) {
    // The network process only serves the program's own scheme and local addresses.
    WebKitMemoryPressureSettings* rede = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(rede, 100);
    webkit_website_data_manager_set_memory_pressure_settings(rede);
    webkit_memory_pressure_settings_free(rede);
    const auto base = settings::app_dir() / "webview";
    WebKitWebsiteDataManager* dados =
        webkit_website_data_manager_new("base-data-directory", (base / "dados").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr);
    // A bound for the web process over a whole service: above a third of the limit it
    // drops its caches, above half it also collects (WebKit's default thresholds, checked
    // every 30 s).
    WebKitMemoryPressureSettings* pressao = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressao, 300);
    WebKitWebContext* ctx =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dados,
                                        "memory-pressure-settings", pressao, nullptr));
    webkit_memory_pressure_settings_free(pressao);
    g_object_unref(dados);
    // No page of the program is ever loaded twice from the network: the smallest caches.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, "sambriquel", servir, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "sambriquel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "sambriquel");
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(automacao_iniciada), nullptr);
    }
    return ctx;
}

// Every two minutes the allocator's free pages go back to the system: a service of two
// hours or more frees much more than it keeps, and what it frees would otherwise stay in
// the heaps.
constexpr guint kDevolverMemoriaS = 120;

// The trim holds the allocator's heaps while it walks them, and with them any thread that
// allocates meanwhile (the audio reader among them), wherever it runs. Over a service its
// walk costs some 0.3 ms of CPU, at most about 5; it takes longer only when the machine
// keeps its thread waiting, which would hold the heaps as long on any other thread. So it
// stays here, and a long one is logged.
constexpr auto kDevolverLento = std::chrono::milliseconds(5);

gboolean devolver_memoria(gpointer) {
    const auto inicio = std::chrono::steady_clock::now();
    processos::release_free_memory();
    const auto levou = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - inicio);
    if (levou >= kDevolverLento)
        settings::app_log("memória devolvida ao sistema em " +
                          std::to_string(levou.count() / 1000) + " ms");
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run_app(int argc, char** argv) {
    // The windows are drawn by the CPU, so the toolkit need not probe the display's GL: the
    // probe loads the GL driver (without a GPU, its software rasteriser and LLVM) and took
    // some 40 ms of every start. A GDK_GL already set is the user's and stays; the one set
    // here is not passed on to the programs this one starts.
    if (!g_getenv("GDK_GL")) {
        g_setenv("GDK_GL", "disable", TRUE);
        processos::so_neste_processo("GDK_GL");
    }
    // Before any thread: two heaps serve the program's threads (see limit_malloc_heaps).
    processos::limit_malloc_heaps(2);
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") automation = true;

    // Network scans open many sockets at once: the soft limit goes up to the hard one.
    processos::raise_open_file_limit();
    auto shell = std::make_shared<Shell>();
    g_shell = shell.get();

    auto state = std::make_shared<app::AppState>();
    state->settings = settings::Settings::load();
    state->event_log = std::make_shared<settings::EventLog>();
    state->http = net::HttpClient(net::Options{.timeout = std::chrono::seconds(15)});
    rt::Runtime runtime;
    shell->app = app::App{
        state, shell, &runtime,
        [](controller::Inputs in, rt::Receiver<controller::Cmd> rx, controller::EventCallback cb) {
            return controller::run(std::move(in), std::move(rx), std::move(cb));
        }};

    // Handled on the main loop once it runs, so a signal during start-up waits for it.
    g_unix_signal_add(SIGTERM, ao_sinal, const_cast<char*>("sinal SIGTERM"));
    g_unix_signal_add(SIGINT, ao_sinal, const_cast<char*>("sinal SIGINT"));

    auto config = construir_config();
    if (!config) std::_Exit(101);
    shell->config = *config;

    // Drawing the icons takes tens of milliseconds: they are drawn beside the toolkit's
    // start, and the window waits for them only if they are not done by then. The image
    // types are registered here first: registered by the icons' thread while the toolkit's
    // start initialised a class that needs them, the two threads could wait for each
    // other for ever inside GLib's type system (the window never showed: about one start
    // in a hundred of a test program doing the same on two busy cores).
    g_type_ensure(GDK_TYPE_PIXBUF);
    g_type_ensure(GDK_TYPE_PIXBUF_LOADER);
    std::thread icones([] { icones_do_programa(); });
    if (!gtk_init_check(&argc, &argv)) {
        settings::app_log("erro ao iniciar o Sambriquel: sem tela para abrir a janela");
        std::fprintf(stderr, "erro ao iniciar o Sambriquel\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // The global-shortcut layer; its keys are grabbed by the setup hook.
    atalhos_x11::Atalhos atalhos([](const std::string& acao, bool pressed) {
        app::global_shortcut_handler(g_shell->app, acao, pressed);
    });
    shell->automation = automation;
    // Every window the toolkit opens for the program (the file chooser too) shows its icon.
    icones.join();
    if (GList* lista = icones_do_programa()) gtk_window_set_default_icon_list(lista);
    shell->context = criar_contexto(automation);
    Janela& main = shell->criar(shell->config.principal);
    g_signal_connect(main.window, "delete-event", G_CALLBACK(ao_fechar_principal), nullptr);
    gtk_widget_show_all(main.window);

    app::setup_hook(shell->app, [&atalhos](const app::Atalho& a) {
        return atalhos.registrar(a.descricao, a.acao);
    });
    g_timeout_add_seconds(kDevolverMemoriaS, devolver_memoria, nullptr);
    gtk_main();
    // A running session, an audio test and the background tasks end with the process.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace shell
