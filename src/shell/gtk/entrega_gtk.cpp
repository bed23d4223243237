#include "shell/gtk/entrega_gtk.hpp"

#include <webkit2/webkit2.h>

namespace entrega_gtk {

void entregar(std::span<WebKitWebView* const> views, std::string_view evento,
              const std::string& carga) {
    if (views.empty()) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "nome",
                          g_variant_new_string(std::string(evento).c_str()));
    g_variant_builder_add(&builder, "{sv}", "carga", g_variant_new_string(carga.c_str()));
    // WebKit reads the arguments without taking their floating reference: the shell owns
    // them and lets them go once every view has its copy (a floating value handed over
    // would be lost with each of the several events a second).
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
    static constexpr const char* kCorpo =
        "if (window.__SAMBRIQUEL_ENTREGA__) window.__SAMBRIQUEL_ENTREGA__(nome, carga);";
    for (WebKitWebView* view : views)
        webkit_web_view_call_async_javascript_function(view, kCorpo, -1, args, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    g_variant_unref(args);
}

}  // namespace entrega_gtk
