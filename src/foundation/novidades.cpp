#include "foundation/novidades.hpp"

#include <charconv>

namespace novidades {
namespace {

struct Notas {
    const char* versao;
    std::vector<const char*> linhas;
};

// Newest first.
const std::vector<Notas>& tabela() {
    static const std::vector<Notas> notas = {
        {"3.8.9",
         {"Montar culto: edite o texto do item direto. Deixe uma linha em branco para começar "
          "outro slide.",
          "O Holyrics pede todas as permissões de uma vez, sem ir pedindo aos poucos.",
          "Aviso de citação sem a borda branca em volta."}},
        {"3.8.8",
         {"Montar culto: cole junto o esboço do sermão, os nomes para oração e os avisos.",
          "Cada um vira um texto na lista, no lugar certo do culto, e você confere os slides "
          "antes.",
          "O fundo vem escolhido pelo nome dos seus fundos do Holyrics. Dá para trocar."}},
        {"3.8.7",
         {"Novo: Montar culto. Mande o PDF ou o texto da liturgia e o Sambriquel monta a lista no "
          "Holyrics.",
          "Você confere cada música antes de enviar. No ProPresenter, cria uma playlist (beta).",
          "Aviso de citação com versículo longo cabe em 2 linhas."}},
        {"3.8.6",
         {"Leitura da Bíblia volta a funcionar em quem atualizou: o programa baixa o texto da "
          "Bíblia de novo, sozinho.",
          "Funciona com qualquer valor de \"Dividir versículos compridos\" do Holyrics.",
          "Hino com nome de salmo continua sendo música, não leitura."}},
        {"3.8.5",
         {"Configuração inicial com ProPresenter: escolha o ProPresenter no passo 2, sem token.",
          "Use o som que já sai da mesa: a mistura com a banda inteira serve."}},
        {"3.8.4",
         {"A versão da Bíblia segue sempre a que está aberta no Holyrics ou no ProPresenter.",
          "Leitura da Bíblia: os versículos passam sozinhos ouvindo quem lê, até os divididos em "
          "duas partes.",
          "Na pregação, quando citam um versículo (\"Romanos 8, 28\"), aparece um aviso com o "
          "botão Projetar."}},
        {"3.8.3",
         {"Leitura da Bíblia: os versículos passam sozinhos ouvindo quem lê, até os divididos em "
          "duas partes.",
          "Leitura no Holyrics mais precisa: cada parte de versículo longo aparece na hora certa, "
          "sem pular.",
          "Na pregação, quando citam um versículo (\"Romanos 8, 28\"), aparece um aviso com o "
          "botão Projetar."}},
        {"3.8.2",
         {"Leitura da Bíblia: os versículos passam sozinhos ouvindo quem lê, até os divididos em "
          "duas partes.",
          "Leitura no Holyrics: os versículos longos agora aparecem em todas as partes, sem pular "
          "a segunda.",
          "Na pregação, quando citam um versículo (\"Romanos 8, 28\"), aparece um aviso com o "
          "botão Projetar."}},
        {"3.8.1",
         {"Leitura da Bíblia: os versículos passam sozinhos ouvindo quem lê, até os divididos em "
          "duas partes.",
          "Na pregação, quando citam um versículo (\"Romanos 8, 28\"), aparece um aviso com o "
          "botão Projetar.",
          "Na 1ª vez o programa baixa os arquivos da Bíblia (agora mais rápido) e já começa a usar "
          "sozinho."}},
        {"3.8.0",
         {"Leitura da Bíblia: os versículos passam sozinhos ouvindo quem lê, até os divididos em "
          "duas partes.",
          "Na pregação, quando citam um versículo (\"Romanos 8, 28\"), aparece um aviso com o "
          "botão Projetar.",
          "Na 1ª vez o programa baixa sozinho os arquivos da Bíblia. O \"Momento da troca\" agora "
          "também adianta."}},
        {"3.7.9",
         {"Na configuração, um teste de som guiado: fica verde quando a voz chega pela mesa.",
          "Avisa quando não está ouvindo a voz e quando a entrada é o som do computador (live "
          "atrasada).",
          "Agora funciona também com o ProPresenter: escolha em Configurações › Programa de "
          "projeção."}},
        {"3.7.8",
         {"\"Momento da troca\" ficou mais fácil: uma barrinha com o exemplo do telão mostra "
          "quando o slide troca.",
          "O padrão continua 0,2 s. A espera escolhida agora vale também no reconhecimento deste "
          "computador."}},
        {"3.7.7",
         {"O registro de uso agora ajuda o suporte a entender o som e as trocas feitas na mão. Ele "
          "nunca grava o áudio."}},
        {"3.7.6",
         {"Troca o slide no fim das linhas longas e ignora anotações do Holyrics como \"2x\", "
          "\"bis\" e \"pausa\".",
          "Avisa quando o Modo Ensaio ficou ligado na hora do culto, com um botão para voltar ao "
          "modo Culto.",
          "Mostra quando não chega som da mesa e qual canal tem voz."}},
    };
    return notas;
}

uint32_t parte(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    return n;
}

}  // namespace

std::vector<uint32_t> numero_da_versao(std::string_view versao) {
    std::vector<uint32_t> partes;
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fim = versao.find_first_of(".-+", inicio);
        partes.push_back(parte(versao.substr(inicio, fim - inicio)));
        if (fim == std::string_view::npos) return partes;
        inicio = fim + 1;
    }
}

std::optional<std::vector<std::string>> para_mostrar(std::string_view vista, std::string_view atual,
                                                     bool onboarded) {
    if (vista == atual) return std::nullopt;
    if (vista.empty() && !onboarded) return std::nullopt;
    if (!vista.empty() && numero_da_versao(vista) > numero_da_versao(atual)) return std::nullopt;
    for (const Notas& n : tabela()) {
        if (atual == n.versao) return std::vector<std::string>(n.linhas.begin(), n.linhas.end());
    }
    return std::nullopt;
}

}  // namespace novidades
