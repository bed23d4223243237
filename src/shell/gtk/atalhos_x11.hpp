// Global keyboard shortcuts on X11: passive key grabs on the root window, so a press
// reaches the program whichever window has the focus.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace atalhos_x11 {

// Called on the main thread with the shortcut's action, on press and on release.
using Handler = std::function<void(const std::string& acao, bool pressed)>;

class Atalhos {
  public:
    // Needs GTK initialised; with no X11 display every registration fails.
    explicit Atalhos(Handler handler);
    ~Atalhos();
    Atalhos(const Atalhos&) = delete;
    Atalhos& operator=(const Atalhos&) = delete;

    // `descricao` is "Ctrl+Shift+ArrowRight", "Ctrl+Shift+ArrowLeft" or "Ctrl+Shift+Space"
    // (modifiers Ctrl, Shift, Alt, Super; keys ArrowRight/Left/Up/Down, Space, a letter).
    // The grab covers the Caps Lock and Num Lock variants. The reason on failure.
    std::expected<void, std::string> registrar(std::string_view descricao, std::string acao);

    struct Estado;

  private:
    std::unique_ptr<Estado> estado_;
};

}  // namespace atalhos_x11
