#include "shell/app/config.hpp"

#include "shell/atualizacao.hpp"

#include <algorithm>
#include <stdexcept>

namespace app::config {

Config construir() {
    Config c;
    if (!atualizacao::ler_versao(c.versao))
        throw std::runtime_error("versão inválida: " + std::string(c.versao));
    c.principal = Janela{.label = "main",
                         .titulo = "Sambriquel",
                         .pagina = "/index.html",
                         .largura = 1180,
                         .altura = 780,
                         .min_largura = 980,
                         .min_altura = 660,
                         .fundo = "#120D0B"};
    c.aviso = Janela{.label = "aviso",
                     .titulo = "Sambriquel: citação",
                     .pagina = "/aviso.html",
                     .largura = 420,
                     .altura = 178,
                     .redimensionavel = false,
                     .decoracoes = false,
                     .sempre_acima = true,
                     .foco_ao_mostrar = false,
                     .fundo = "#1F1512"};
    return c;
}

bool tem_acesso(const Config& c, std::string_view label) {
    return std::find(c.rotulos_com_acesso.begin(), c.rotulos_com_acesso.end(), label) !=
           c.rotulos_com_acesso.end();
}

Posicao posicao_aviso(int mx, int my, int mw, int mh) {
    return {mx + mw - 420 - 24, my + mh - 178 - 64};
}

}  // namespace app::config
