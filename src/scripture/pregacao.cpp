#include "scripture/pregacao.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "listening/audio.hpp"
#include "listening/local_ctc.hpp"
#include "listening/modelos.hpp"
#include "listening/whisper_pt.hpp"
#include "scripture/pregacao_trabalho.hpp"

namespace pregacao {

namespace {

using json = nlohmann::json;

void log(std::string_view linha) {
    settings::app_log(std::string("pregação: ") + std::string(linha));
}

// ---- The real models ------------------------------------------------------------------

class WhisperReal final : public Transcritor {
  public:
    explicit WhisperReal(whisper_pt::WhisperPt w) : w_(std::move(w)) {}
    std::expected<std::string, std::string> transcrever(std::span<const float> s) const override {
        return w_.transcrever(s);
    }

  private:
    whisper_pt::WhisperPt w_;
};

class CtcReal final : public ModeloCtc {
  public:
    explicit CtcReal(local_ctc::LocalWhisperCtc m) : m_(std::move(m)) {}
    std::expected<Linhas, std::string> inferir(std::span<const float> s) const override {
        auto rows = m_.infer(s);
        if (!rows) return std::unexpected(rows.error());
        return Linhas{std::move(rows->values), rows->t};
    }

  private:
    local_ctc::LocalWhisperCtc m_;
};

std::expected<std::shared_ptr<const Transcritor>, std::string> whisper_real(int threads) {
    auto arquivos = whisper_pt::achar_arquivos();
    if (!arquivos) return std::unexpected(arquivos.error());
    auto w = whisper_pt::WhisperPt::load(*arquivos, threads);
    if (!w) return std::unexpected(w.error());
    return std::make_shared<const WhisperReal>(std::move(*w));
}

std::expected<std::shared_ptr<const ModeloCtc>, std::string> ctc_real(int threads) {
    auto caminho = local_ctc::find_reading_model();
    if (!caminho) caminho = local_ctc::find_local_model();
    if (!caminho)
        return std::unexpected(std::string("não achei doduza_leitura.dat nem doduza.dat"));
    auto m = local_ctc::LocalWhisperCtc::load(*caminho, local_ctc::find_ort_dylib(), threads);
    if (!m) return std::unexpected(m.error());
    return std::make_shared<const CtcReal>(std::move(*m));
}

// Over its own copy of the catalogue: the worker may still ask while the process exits
// and destroys the catalogue's static.
std::function<bool(std::string_view)> pacote_pronto_real() {
    return [catalogo = modelos::catalogo()](std::string_view nome) {
        for (const modelos::Pacote& p : catalogo)
            if (p.nome == nome) return modelos::pronto(p.arquivos);
        return false;
    };
}

double agora_real() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int threads_para(unsigned processadores) {
    return processadores < 4 ? 1 : 2;
}

std::shared_ptr<const Ambiente> Ambiente::real() {
    auto a = std::make_shared<Ambiente>();
    a->whisper = whisper_real;
    a->ctc = ctc_real;
    a->pacote_pronto = pacote_pronto_real();
    a->novos_modelos = [] { return modelos::novos_modelos().exchange(false); };
    a->agora = agora_real;
    a->dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    a->lancar = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
    a->threads = threads_para(std::thread::hardware_concurrency());
    return a;
}

// ---- Ring, repeats, helpers -----------------------------------------------------------

void Anel::acrescentar(std::span<const int16_t> chunk) {
    if (chunk.size() > kAnelMax) chunk = chunk.last(kAnelMax);
    std::lock_guard lock(mutex_);
    if (amostras_.size() + chunk.size() > kAnelMax) {
        const std::size_t sobra = amostras_.size() + chunk.size() - kAnelMax;
        amostras_.erase(amostras_.begin(), amostras_.begin() + static_cast<std::ptrdiff_t>(sobra));
    }
    for (int16_t v : chunk) amostras_.push_back(static_cast<float>(v) / 32768.0f);
    total_ += chunk.size();
}

void Anel::limpar() {
    std::lock_guard lock(mutex_);
    amostras_.clear();
    total_ = 0;
}

Anel::Leitura Anel::ler() const {
    std::lock_guard lock(mutex_);
    return Leitura{amostras_.size(), total_};
}

std::vector<float> Anel::ultimas(std::size_t n) const {
    std::lock_guard lock(mutex_);
    n = std::min(n, amostras_.size());
    return std::vector<float>(amostras_.end() - static_cast<std::ptrdiff_t>(n), amostras_.end());
}

bool Repeticao::novo(const achar::Citacao& c, double agora) {
    std::erase_if(entradas_, [&](const Entrada& e) { return agora - e.quando >= kRepeticaoS; });
    for (Entrada& e : entradas_) {
        if (e.livro != c.n_livro || e.capitulo != c.capitulo) continue;
        if (e.com_verso || !c.verso) return false;
        e.com_verso = true;
        e.quando = agora;
        return true;
    }
    entradas_.push_back(Entrada{c.n_livro, c.capitulo, c.verso.has_value(), agora});
    return true;
}

double rms(std::span<const float> s) {
    double soma = 0.0;
    for (float v : s) soma += static_cast<double>(v) * static_cast<double>(v);
    return std::sqrt(soma / static_cast<double>(std::max<std::size_t>(s.size(), 1)));
}

std::string ultimos_caracteres(std::string_view texto, std::size_t n) {
    const std::u32string cs = text::code_points(texto);
    if (cs.size() <= n) return text::utf8(cs);
    return text::utf8(std::u32string_view(cs).substr(cs.size() - n));
}

// ---- The tap thread -------------------------------------------------------------------

void Escuta::ciclo() {
    const bool ouvindo = controle_->ouvindo.load();
    if (ouvindo) {
        if (!anterior_) bus_->flush_tap();
        bool vazia = true;
        while (auto chunk = bus_->pop_tap()) {
            anel_->acrescentar(*chunk);
            vazia = false;
        }
        if (vazia) ambiente_->dormir(std::chrono::milliseconds(50));
    } else {
        if (anterior_) anel_->limpar();
        ambiente_->dormir(std::chrono::milliseconds(200));
    }
    anterior_ = ouvindo;
}

void Escuta::rodar() {
    while (!controle_->parar.load() && !anel_->abandonado.load()) ciclo();
}

// ---- The worker -----------------------------------------------------------------------

void Trabalhador::emitir(const json& evento) const {
    // Once the session stopped, nothing more is reported.
    if (controle_->parar.load() || !callback_ || !*callback_) return;
    try {
        (*callback_)(evento);
    } catch (...) {  // the callback's own failures are not the worker's
    }
}

uint64_t Trabalhador::ms_desde(double inicio) const {
    const double ms = (ambiente_->agora() - inicio) * 1000.0;
    return ms > 0.0 ? static_cast<uint64_t>(ms) : 0;
}

void Trabalhador::carregar(bool relatar) {
    std::vector<std::string> problemas;
    if (!whisper_) {
        if (auto w = ambiente_->whisper(ambiente_->threads))
            whisper_ = std::move(*w);
        else
            problemas.push_back("Whisper: " + w.error());
    }
    if (!ctc_) {
        if (auto m = ambiente_->ctc(ambiente_->threads))
            ctc_ = std::move(*m);
        else
            problemas.push_back("Doduza: " + m.error());
    }
    if (!relatar || problemas.empty()) return;
    std::string linha;
    for (const std::string& p : problemas) linha += (linha.empty() ? "" : " · ") + p;
    log(linha);
}

// The operator's message when a package is complete on disk yet its model is missing.
std::string Trabalhador::mensagem(bool pacote_sem_modelo) const {
    return pacote_sem_modelo ? std::string(kMensagemErro) : std::string();
}

void Trabalhador::avisar_pronto() {
    const bool completo = whisper_ != nullptr;
    controle_->estado = completo ? Controle::kPronto : Controle::kProntoSoCtc;
    const char* modo = completo ? "completo" : "so_doduza";
    log(std::string("ouvindo citações (") + modo + ", " + std::to_string(ambiente_->threads) +
        " threads)");
    emitir(json{
        {"type", "pregacao"}, {"estado", "pronto"}, {"modo", modo}, {"erro", controle_->erro()}});
}

bool Trabalhador::preparar() {
    const Ambiente& a = *ambiente_;
    controle_->estado = Controle::kCarregando;
    carregar(true);
    controle_->set_erro(mensagem((!whisper_ && a.pacote_pronto("citacao")) ||
                                 (!ctc_ && a.pacote_pronto("leitura"))));
    while (!whisper_ && !ctc_) {
        controle_->estado = Controle::kSemModelo;
        const std::string erro = mensagem(a.pacote_pronto("citacao") || a.pacote_pronto("leitura"));
        controle_->set_erro(erro);
        emitir(json{{"type", "pregacao"}, {"estado", "sem_modelo"}, {"erro", erro}});
        for (int i = 0; i < 600; ++i) {
            if (controle_->parar.load()) return false;
            if (a.novos_modelos()) break;
            a.dormir(std::chrono::milliseconds(100));
        }
        carregar(false);
    }
    controle_->set_erro(whisper_ ? mensagem(!ctc_ && a.pacote_pronto("leitura"))
                                 : mensagem(a.pacote_pronto("citacao")));
    avisar_pronto();
    relogio_modelos_ = a.agora();
    relogio_ = relogio_modelos_;
    return true;
}

void Trabalhador::whisper_tardio() {
    const Ambiente& a = *ambiente_;
    if (whisper_) return;
    if (!a.novos_modelos() && a.agora() - relogio_modelos_ < 60.0) return;
    relogio_modelos_ = a.agora();
    auto w = a.whisper(a.threads);
    if (w) {
        whisper_ = std::move(*w);
        controle_->set_erro("");
        avisar_pronto();
    } else if (a.pacote_pronto("citacao")) {
        log("Whisper completo mas não abriu: " + w.error());
        controle_->set_erro(std::string(kMensagemErro));
    }
}

void Trabalhador::passe_ctc(std::vector<Achada>& achadas) {
    const std::vector<float> amostras = anel_->ultimas(kJanelaCtc);
    if (rms(amostras) < kSilencio) {
        pares_ctc_.clear();
        return;
    }
    const double inicio = ambiente_->agora();
    const auto linhas = ctc_->inferir(amostras);
    if (!linhas || linhas->valores.size() < linhas->t * 29) return;
    const std::string texto = local_ctc::greedy_decode_29(linhas->valores, linhas->t);
    std::set<std::pair<uint32_t, uint32_t>> pares;
    for (achar::Citacao& c : achar::achar(texto)) {
        const std::pair par{c.n_livro, c.capitulo};
        pares.insert(par);
        if (pares_ctc_.contains(par))
            achadas.push_back(Achada{std::move(c), "doduza", ms_desde(inicio), {}});
        else
            candidato_ = true;
    }
    pares_ctc_ = std::move(pares);
}

void Trabalhador::passe_whisper(std::vector<Achada>& achadas) {
    const std::vector<float> amostras = anel_->ultimas(kAnelMax);
    if (rms(amostras) < kSilencio) return;
    const double inicio = ambiente_->agora();
    const auto texto = whisper_->transcrever(amostras);
    if (!texto) {
        log("Whisper falhou: " + text::lossy_utf8(texto.error()));
        return;
    }
    const uint64_t ms = ms_desde(inicio);
    intervalo_ = std::clamp<uint64_t>(ms * 32, kIntervaloMin, kIntervaloMax);
    // The transcriber's bytes are not trusted to be UTF-8: JSON and the log need it.
    const std::string ouvido = text::lossy_utf8(*texto);
    controle_->set_ouvido(ultimos_caracteres(ouvido, 140));
    if (std::getenv("SAMBRIQUEL_LOG_PREGACAO") != nullptr)
        log("whisper " + std::to_string(ms) +
            " ms, ativo=" + (controle_->ouvindo.load() ? "true" : "false") + " | " + ouvido);
    for (achar::Citacao& c : achar::achar(ouvido))
        achadas.push_back(Achada{std::move(c), "whisper", ms, ouvido});
}

void Trabalhador::relatar(const std::vector<Achada>& achadas) {
    if (!controle_->ouvindo.load() || controle_->parar.load()) return;
    const double agora = ambiente_->agora() - relogio_;
    for (const Achada& a : achadas) {
        if (!repeticao_.novo(a.citacao, agora)) continue;
        const achar::Citacao& c = a.citacao;
        log("citação " + c.referencia() + " (" + a.fonte + ", " + std::to_string(a.ms) + " ms)");
        emitir(json{{"type", "citacao"},
                    {"referencia", c.referencia()},
                    {"livro", c.livro},
                    {"n_livro", c.n_livro},
                    {"cap", c.capitulo},
                    {"verso", c.verso ? json(*c.verso) : json(nullptr)},
                    {"ouvido", ultimos_caracteres(a.ouvido, 160)},
                    {"ms", a.ms},
                    {"fonte", a.fonte}});
    }
}

void Trabalhador::ciclo() {
    whisper_tardio();
    const Anel::Leitura l = anel_->ler();
    if (l.total < std::max(pos_ctc_, pos_whisper_)) {
        pos_ctc_ = 0;
        pos_whisper_ = 0;
        pares_ctc_.clear();
        return;
    }
    const bool bastante = l.tamanho >= kMinimo;
    const bool ctc_devido = ctc_ && bastante && l.total >= pos_ctc_ + kPassoCtc;
    const bool whisper_devido = whisper_ && bastante &&
                                (l.total >= pos_whisper_ + intervalo_ ||
                                 (candidato_ && l.total >= pos_whisper_ + kCandidato));
    if (!ctc_devido && !whisper_devido) {
        ambiente_->dormir(std::chrono::milliseconds(100));
        return;
    }
    std::vector<Achada> achadas;
    if (ctc_devido) {
        passe_ctc(achadas);
        pos_ctc_ = l.total;
    }
    if (whisper_devido) {
        passe_whisper(achadas);
        candidato_ = false;
        pos_whisper_ = l.total;
    }
    relatar(achadas);
}

void Trabalhador::rodar() {
    if (!preparar()) return;
    while (!controle_->parar.load()) ciclo();
}

// ---- Start ----------------------------------------------------------------------------

namespace {

// A thread body that logs instead of ending the process on an escaped exception.
std::function<void()> protegido(std::function<void()> corpo, const char* nome) {
    return [corpo = std::move(corpo), nome] {
        try {
            corpo();
        } catch (const std::exception& e) {
            log(std::string(nome) + " parou: " + text::lossy_utf8(e.what()));
        } catch (...) {
            log(std::string(nome) + " parou");
        }
    };
}

bool lancar(const Ambiente& a, std::function<void()> corpo, const char* nome, Controle& c) {
    try {
        a.lancar(std::move(corpo));
        return true;
    } catch (const std::exception& e) {
        log(std::string("não consegui iniciar ") + nome + ": " + text::lossy_utf8(e.what()));
    } catch (...) {
        log(std::string("não consegui iniciar ") + nome);
    }
    c.set_erro(std::string(kMensagemErro));
    c.estado = Controle::kSemModelo;
    return false;
}

}  // namespace

void iniciar(std::shared_ptr<audio::AudioBus> bus, std::shared_ptr<Controle> controle,
             std::shared_ptr<const Callback> callback, std::shared_ptr<const Ambiente> ambiente) {
    if (!bus || !controle) return;
    if (!ambiente) ambiente = Ambiente::real();
    bus->abrir_tap();
    auto anel = std::make_shared<Anel>();
    auto escuta = std::make_shared<Escuta>(bus, controle, anel, ambiente);
    if (!lancar(*ambiente, protegido([escuta] { escuta->rodar(); }, "escuta"), "a escuta",
                *controle))
        return;
    auto trabalhador = std::make_shared<Trabalhador>(anel, controle, std::move(callback), ambiente);
    if (!lancar(*ambiente, protegido([trabalhador] { trabalhador->rodar(); }, "trabalho"),
                "o trabalho", *controle))
        anel->abandonado = true;
}

}  // namespace pregacao
