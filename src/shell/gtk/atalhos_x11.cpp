#include "shell/gtk/atalhos_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <vector>

namespace atalhos_x11 {

struct Grab {
    KeyCode code;
    unsigned mods;
    std::string acao;
};

struct Atalhos::Estado {
    Handler handler;
    Display* display = nullptr;
    Window root = 0;
    std::vector<Grab> grabs;
    bool filtro = false;
};

namespace {

// Lock keys that must not stop a shortcut from matching.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

GdkFilterReturn filtro(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* estado = static_cast<Atalhos::Estado*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if ((ev->type != KeyPress && ev->type != KeyRelease) || ev->xkey.window != estado->root)
        return GDK_FILTER_CONTINUE;
    for (const Grab& g : estado->grabs) {
        if (ev->xkey.keycode == g.code && (ev->xkey.state & kRelevant) == g.mods) {
            // A held key repeats as release+press pairs; only the real release counts.
            if (ev->type == KeyRelease && XEventsQueued(estado->display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(estado->display, &next);
                if (next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode &&
                    next.xkey.time == ev->xkey.time)
                    return GDK_FILTER_REMOVE;
            }
            estado->handler(g.acao, ev->type == KeyPress);
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

std::expected<std::pair<unsigned, KeySym>, std::string> ler(std::string_view d) {
    unsigned mods = 0;
    for (;;) {
        const auto plus = d.find('+');
        if (plus == std::string_view::npos) break;
        const std::string_view m = d.substr(0, plus);
        if (m == "Ctrl")
            mods |= ControlMask;
        else if (m == "Shift")
            mods |= ShiftMask;
        else if (m == "Alt")
            mods |= Mod1Mask;
        else if (m == "Super")
            mods |= Mod4Mask;
        else
            return std::unexpected("modificador desconhecido: " + std::string(m));
        d.remove_prefix(plus + 1);
    }
    KeySym sym = NoSymbol;
    if (d == "ArrowRight")
        sym = XK_Right;
    else if (d == "ArrowLeft")
        sym = XK_Left;
    else if (d == "ArrowUp")
        sym = XK_Up;
    else if (d == "ArrowDown")
        sym = XK_Down;
    else if (d == "Space")
        sym = XK_space;
    else if (d.size() == 1 && d[0] >= 'A' && d[0] <= 'Z')
        sym = XK_a + (d[0] - 'A');
    else
        return std::unexpected("tecla desconhecida: " + std::string(d));
    return std::pair{mods, sym};
}

}  // namespace

Atalhos::Atalhos(Handler handler) : estado_(std::make_unique<Estado>()) {
    estado_->handler = std::move(handler);
    GdkDisplay* gd = gdk_display_get_default();
    if (gd && GDK_IS_X11_DISPLAY(gd)) {
        estado_->display = gdk_x11_display_get_xdisplay(gd);
        estado_->root = gdk_x11_get_default_root_xwindow();
    }
}

Atalhos::~Atalhos() {
    if (!estado_->display) return;
    for (const Grab& g : estado_->grabs)
        for (unsigned lock : kLocks)
            XUngrabKey(estado_->display, g.code, g.mods | lock, estado_->root);
    if (estado_->filtro) gdk_window_remove_filter(nullptr, filtro, estado_.get());
}

std::expected<void, std::string> Atalhos::registrar(std::string_view descricao, std::string acao) {
    if (!estado_->display)
        return std::unexpected("sem servidor X11 (atalhos globais precisam de uma sessão X11)");
    auto key = ler(descricao);
    if (!key) return std::unexpected(key.error());
    const KeyCode code = XKeysymToKeycode(estado_->display, key->second);
    if (code == 0) return std::unexpected("a tecla não existe neste teclado");

    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned lock : kLocks)
        XGrabKey(estado_->display, code, key->first | lock, estado_->root, False, GrabModeAsync,
                 GrabModeAsync);
    XSync(estado_->display, False);
    if (const int err = gdk_x11_display_error_trap_pop(gd); err != 0) {
        gdk_x11_display_error_trap_push(gd);
        for (unsigned lock : kLocks)
            XUngrabKey(estado_->display, code, key->first | lock, estado_->root);
        gdk_x11_display_error_trap_pop_ignored(gd);
        return std::unexpected(err == BadAccess ? std::string("já usado por outro programa")
                                                : "erro X11 " + std::to_string(err));
    }
    estado_->grabs.push_back({code, key->first, std::move(acao)});
    if (!estado_->filtro) {
        gdk_window_add_filter(nullptr, filtro, estado_.get());
        estado_->filtro = true;
    }
    return {};
}

}  // namespace atalhos_x11
