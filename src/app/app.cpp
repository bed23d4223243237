// Start-up and exit steps of the shell that do not depend on the desktop layer.
#include "app/app.hpp"

#include "biblia.hpp"

namespace app {

const std::vector<Atalho>& tabela_atalhos() {
    static const std::vector<Atalho> t = {
        {"Ctrl+Shift+ArrowRight", "next"},
        {"Ctrl+Shift+ArrowLeft", "previous"},
        {"Ctrl+Shift+Space", "pause"},
    };
    return t;
}

void setup_hook(const App&, const RegistrarAtalho& registrar) {
    for (const Atalho& atalho : tabela_atalhos()) {
        auto done = registrar(atalho);
        if (!done)
            settings::app_log("atalho " + atalho.descricao + " indisponível: " + done.error());
    }
    settings::app_log("iniciado v" SAMBRIQUEL_VERSION " | servidor " + server_base_url());
    biblia::apagar_copias_antigas();
}

// The bounded upload of the day's events joins here with the usage-log upload; until
// then nothing is sent and the exit is immediate.
void on_exit_upload(const App&) {}

}  // namespace app
