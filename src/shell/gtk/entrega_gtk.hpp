// Events into the program's pages: the shell calls each page's
// __SAMBRIQUEL_ENTREGA__(nome, carga) with the event's name and its JSON text.
#pragma once

#include <span>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace entrega_gtk {

// Delivers one event to every view; returns at once (the pages run it later). Called on
// the main thread.
void entregar(std::span<WebKitWebView* const> views, std::string_view evento,
              const std::string& carga);

}  // namespace entrega_gtk
