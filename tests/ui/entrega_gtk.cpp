// The shell's event delivery into a real WebKitGTK page under Xvfb (started here): every
// event arrives, in order, and delivering a long service's worth of events leaves the
// program's memory where it was.
#include "shell/gtk/entrega_gtk.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// A private X server on a display it picks itself.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::optional<std::string>& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

// Bytes the allocator has handed out and not had back (the main arena, where the GTK
// thread allocates): what a value never freed adds to, whatever the allocator keeps aside.
long bytes_em_uso() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

// The page counts what arrives and remembers the last event's number.
constexpr const char* kPagina = R"(<html><body><script>
window.recebidos = 0; window.ultimo = -1; window.fora_de_ordem = 0;
window.__SAMBRIQUEL_ENTREGA__ = (nome, carga) => {
  if (nome !== 'zentivalo') return;
  const n = JSON.parse(carga).n;
  if (n !== window.ultimo + 1) window.fora_de_ordem++;
  window.ultimo = n;
  window.recebidos++;
};
</script></body></html>)";

class Pagina {
  public:
    Pagina() {
        window_ = gtk_offscreen_window_new();
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_html(view_, kPagina, "about:blank");
        while (webkit_web_view_is_loading(view_)) gtk_main_iteration();
    }
    ~Pagina() { gtk_widget_destroy(window_); }

    WebKitWebView* view() { return view_; }

    // A number the page's script gives, waiting for the answer.
    long numero(const char* expressao) {
        struct Espera {
            bool pronta = false;
            long valor = -1;
        } espera;
        webkit_web_view_evaluate_javascript(
            view_, expressao, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* e = static_cast<Espera*>(data);
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
                if (v) {
                    e->valor = static_cast<long>(jsc_value_to_double(v));
                    g_object_unref(v);
                }
                e->pronta = true;
            },
            &espera);
        while (!espera.pronta) gtk_main_iteration();
        return espera.valor;
    }

  private:
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// A status event as the session sends several times a second, numbered.
std::string status(long n) {
    return R"({"type":"status","n":)" + std::to_string(n) +
           R"(,"pregacao":"cantando","holyrics":"ok","song":"Digno","slide":3,)"
           R"("slide_text":"Digno, digno, digno é o Cordeiro que foi morto e ressuscitou",)"
           R"("listening":true,"mode":"automático","heard":"digno é o cordeiro","level":0.0312})";
}

// Delivers `count` events numbered from `first` to both views, in bursts, and waits until
// the first view has run them all.
void entregar_varios(Pagina& a, Pagina& b, long first, long count) {
    WebKitWebView* const views[] = {a.view(), b.view()};
    for (long n = first; n < first + count; ++n) {
        entrega_gtk::entregar(views, "zentivalo", status(n));
        if ((n + 1) % 200 == 0)
            while (a.numero("window.ultimo") < n) gtk_main_iteration_do(FALSE);
    }
    while (a.numero("window.recebidos") < first + count) gtk_main_iteration();
}

TEST(EntregaGtk, EveryEventArrivesInOrderAndMemoryStaysFlat) {
    Xvfb x;
    ASSERT_TRUE(x.display()) << "Xvfb não iniciou";
    setenv("DISPLAY", x.display()->c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    {
        Pagina a;
        Pagina b;
        // Warm-up: the pages, the IPC buffers and the allocator reach their working size.
        // Then two equal rounds, each some 40 minutes of status events to two windows.
        constexpr long kAquecimento = 4000;
        constexpr long kRodada = 16000;
        entregar_varios(a, b, 0, kAquecimento);
        long crescimento[2];
        for (int r = 0; r < 2; ++r) {
            const long antes = bytes_em_uso();
            entregar_varios(a, b, kAquecimento + r * kRodada, kRodada);
            crescimento[r] = bytes_em_uso() - antes;
            std::printf("memória em uso: %+ld bytes em %ld eventos\n", crescimento[r], kRodada);
        }
        const long total = kAquecimento + 2 * kRodada;

        for (Pagina* p : {&a, &b}) {
            EXPECT_EQ(p->numero("window.recebidos"), total);
            EXPECT_EQ(p->numero("window.ultimo"), total - 1);
            EXPECT_EQ(p->numero("window.fora_de_ordem"), 0);
        }
        // A value lost per delivery would add some 400 bytes each: 6 MB a round.
        for (long c : crescimento) EXPECT_LT(c, 2L * 1024 * 1024) << "crescimento numa rodada";
    }
}

}  // namespace
