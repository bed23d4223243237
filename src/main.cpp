// Sambriquel: the live-projection assistant.
#include "settings.hpp"

int main() {
    settings::app_log("Sambriquel " SAMBRIQUEL_VERSION " iniciado; servidor: " + server_base_url());
    return 0;
}
