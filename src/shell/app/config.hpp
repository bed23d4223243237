// What the desktop shell knows about this application before the first window opens:
// identity, the windows, who may call the program's commands. Constants, built once.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace app::config {

struct Janela {
    std::string_view label;
    std::string_view titulo;
    std::string_view pagina;  // the embedded page, "/index.html"
    int largura = 0, altura = 0;
    int min_largura = 0, min_altura = 0;  // 0: no minimum
    bool redimensionavel = true;
    // The system frame (shadow, resize edges) around the page, which draws its own title
    // bar; false: no frame at all.
    bool decoracoes = true;
    bool sempre_acima = false;
    bool foco_ao_mostrar = true;
    std::string_view fundo;  // "#RRGGBB", opaque
};

struct Config {
    std::string_view produto = "Sambriquel";
    std::string_view versao = SAMBRIQUEL_VERSION;
    std::string_view pacote = "sambriquel";
    std::string_view descricao = "Passa os slides de letra no Holyrics ouvindo o louvor";
    std::string_view identificador = "br.com.sambriquel.app";
    // The update manifest's path on the maker's server, and the minisign public key
    // (Base64 of its public-key file) that release packages must be signed with. The
    // secret key stays with the maker, never in this tree.
    std::string_view manifesto = "/sambriquel/releases/latest.json";
    std::string_view chave_atualizacao =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDcxN0NEMjM5MzAxOTY2MgpSV1JpbGdHVEk4"
        "MFhSNjFqd0pENzhaeG1HdHlzbnliV0xFMUxuS2RmbFJ0N3k4S2RraTNqVHlmWAo=";
    Janela principal;
    Janela aviso;  // the citation pop-up, created by code when needed
    // The windows whose pages may call the program's commands.
    std::array<std::string_view, 2> rotulos_com_acesso{"main", "aviso"};
};

// Builds the configuration; throws std::runtime_error when a constant is unusable (the
// version must be a semantic version).
Config construir();

// Whether the window with this label holds the pages' permissions.
bool tem_acesso(const Config& c, std::string_view label);

// Where the pop-up goes: 24 px from the right and 64 px from the bottom of the monitor
// (x, y, w, h in logical pixels).
struct Posicao {
    int x = 0, y = 0;
};
Posicao posicao_aviso(int mx, int my, int mw, int mh);

}  // namespace app::config
