// Sambriquel: the live-projection assistant.
#include "shell/gtk/shell_gtk.hpp"

int main(int argc, char** argv) {
    return shell::run_app(argc, argv);
}
