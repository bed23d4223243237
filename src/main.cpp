// Sambriquel: the live-projection assistant.
#include "settings.hpp"

#include <memory>

int main() {
    // The shell's shared state is built on these two; they live for the whole run.
    const settings::Settings config = settings::Settings::load();
    const auto event_log = std::make_shared<settings::EventLog>();
    settings::app_log("Sambriquel " SAMBRIQUEL_VERSION " iniciado; servidor: " + server_base_url());
    return 0;
}
