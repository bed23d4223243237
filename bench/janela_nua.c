/* The floor under the program's start: a bare GTK 3 window holding a WebKitGTK web view
 * that loads one small static page, with nothing of the program around it. It is built
 * like the program's main window (same size, drawn by the CPU, same background) and writes
 * two lines to the program's log file, in the program's format, so that the start
 * benchmark times it exactly as it times the program:
 *
 *     janela nua: iniciada       when main() begins
 *     janela nua: pronta (...)   when the page has loaded and been drawn
 *
 * "Loaded" alone comes before the first frame of the page is drawn; the program's ready
 * line comes after its page is drawn and its scripts have run, so this one waits for a
 * drawn frame, and, as the program's, reports from the page's own clock (from the start
 * of its load) when it was first drawn and when it was ready.
 *
 * The log is $XDG_DATA_HOME/Sambriquel/sambriquel.log (the folder must exist). It runs
 * until it is ended by a signal or its window is closed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

static const char kPagina[] =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Janela nua</title>"
    "<style>body{margin:0;background:#1F1512;color:#FFF1E6;font:16px sans-serif}"
    "main{padding:48px}</style></head><body><main><h1>Janela nua</h1>"
    "<p>Uma página estática, para comparar o início.</p></main></body></html>";

static char* arquivo_de_log = NULL;

static void registrar(const char* texto) {
    FILE* f = fopen(arquivo_de_log, "a");
    if (!f) return;
    GDateTime* agora = g_date_time_new_now_local();
    gchar* quando = g_date_time_format(agora, "%Y-%m-%d %H:%M:%S");
    fprintf(f, "%s.%03d %s\n", quando, g_date_time_get_microsecond(agora) / 1000, texto);
    fclose(f);
    g_free(quando);
    g_date_time_unref(agora);
}

// A frame's callbacks run just before it is drawn; a task they queue runs after it.
static const char kAposDesenhar[] =
    "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
    "const p = performance.getEntriesByType('paint').find((e) => e.name === "
    "'first-contentful-paint');"
    "return `pintura ${p ? Math.round(p.startTime) + ' ms' : 'nenhuma'}, "
    "pronta ${Math.round(performance.now())} ms`;";

static void ao_desenhar(GObject* view, GAsyncResult* resultado, gpointer data) {
    (void)data;
    GError* erro = NULL;
    JSCValue* passos = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                             resultado, &erro);
    gchar* texto = passos ? jsc_value_to_string(passos) : g_strdup(erro->message);
    gchar* linha = g_strdup_printf(passos ? "janela nua: pronta (desde o início da página: %s)"
                                          : "janela nua: a página não respondeu: %s",
                                   texto);
    registrar(linha);
    g_free(linha);
    g_free(texto);
    if (passos) g_object_unref(passos);
    g_clear_error(&erro);
}

static void ao_carregar(WebKitWebView* view, WebKitLoadEvent evento, gpointer data) {
    (void)data;
    if (evento == WEBKIT_LOAD_FINISHED)
        webkit_web_view_call_async_javascript_function(view, kAposDesenhar, -1, NULL, NULL, NULL,
                                                       NULL, ao_desenhar, NULL);
}

int main(int argc, char** argv) {
    arquivo_de_log = g_build_filename(g_get_user_data_dir(), "Sambriquel", "sambriquel.log", NULL);
    registrar("janela nua: iniciada");
    gtk_init(&argc, &argv);

    WebKitSettings* ajustes = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(ajustes,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(ajustes);
    g_object_unref(ajustes);
    GdkRGBA fundo = {0x12 / 255.0, 0x0D / 255.0, 0x0B / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &fundo);
    g_signal_connect(view, "load-changed", G_CALLBACK(ao_carregar), NULL);

    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "Janela nua");
    gtk_window_set_default_size(GTK_WINDOW(janela), 1180, 780);
    gtk_container_add(GTK_CONTAINER(janela), view);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPagina, "about:blank");
    gtk_widget_show_all(janela);
    gtk_main();
    g_free(arquivo_de_log);
    return 0;
}
