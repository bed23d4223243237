// The preaching mode's parts: the sample ring, the repeat filter, the tap thread's
// cycle and the worker's start and cycle. iniciar runs them on their threads; tests run
// them one cycle at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scripture/achar.hpp"
#include "scripture/pregacao.hpp"

namespace pregacao {

inline constexpr std::size_t kAnelMax = 256'000;      // 16 s at 16 kHz
inline constexpr std::size_t kAnelReserva = 272'000;  // allocated once
inline constexpr std::size_t kJanelaCtc = 128'000;    // the CTC pass hears 8 s
inline constexpr uint64_t kPassoCtc = 32'000;         // every 2 s of new audio
inline constexpr uint64_t kMinimo = 32'000;           // no pass on less than 2 s
inline constexpr uint64_t kCandidato = 16'000;        // 1 s after a CTC candidate
inline constexpr uint64_t kIntervaloMin = 48'000;
inline constexpr uint64_t kIntervaloMax = 128'000;
inline constexpr double kSilencio = 0.0012;
inline constexpr double kRepeticaoS = 90.0;

// The newest 16 s of listened audio as floats, and how many samples came since the
// ring was last cleared (positions in the audio are values of `total`).
class Anel {
  public:
    Anel() { amostras_.reserve(kAnelReserva); }

    void acrescentar(std::span<const int16_t> chunk);
    void limpar();
    struct Leitura {
        std::size_t tamanho = 0;
        uint64_t total = 0;
    };
    Leitura ler() const;
    // The newest n samples (all when fewer).
    std::vector<float> ultimas(std::size_t n) const;

    // Set when the worker could not start: the tap thread has no one to feed.
    std::atomic<bool> abandonado{false};

  private:
    mutable std::mutex mutex_;
    std::vector<float> amostras_;
    uint64_t total_ = 0;
};

// A citation is reported once per book and chapter within 90 s of its first report,
// except that one with a verse still goes out once after the chapter went without one.
class Repeticao {
  public:
    bool novo(const achar::Citacao& c, double agora);

  private:
    struct Entrada {
        uint32_t livro;
        uint32_t capitulo;
        bool com_verso;
        double quando;
    };
    std::vector<Entrada> entradas_;
};

// Root mean square; an empty span counts as one silent sample.
double rms(std::span<const float> s);

// The last n characters of a text made valid UTF-8 (ill-formed bytes replaced).
std::string ultimos_caracteres(std::string_view texto, std::size_t n);

// The tap thread: moves the hub's tap into the ring while listening, clears the ring
// when listening stops.
class Escuta {
  public:
    Escuta(std::shared_ptr<audio::AudioBus> bus, std::shared_ptr<Controle> controle,
           std::shared_ptr<Anel> anel, std::shared_ptr<const Ambiente> ambiente)
        : bus_(std::move(bus)),
          controle_(std::move(controle)),
          anel_(std::move(anel)),
          ambiente_(std::move(ambiente)) {}

    void ciclo();
    void rodar();

  private:
    std::shared_ptr<audio::AudioBus> bus_;
    std::shared_ptr<Controle> controle_;
    std::shared_ptr<Anel> anel_;
    std::shared_ptr<const Ambiente> ambiente_;
    bool anterior_ = false;
};

// The worker: loads the models, waits for them, and runs the passes.
class Trabalhador {
  public:
    Trabalhador(std::shared_ptr<Anel> anel, std::shared_ptr<Controle> controle,
                std::shared_ptr<const Callback> callback, std::shared_ptr<const Ambiente> ambiente)
        : anel_(std::move(anel)),
          controle_(std::move(controle)),
          callback_(std::move(callback)),
          ambiente_(std::move(ambiente)) {}

    // Loads the models, waiting while there is none; false when stopped meanwhile.
    bool preparar();
    // One cycle of the loop.
    void ciclo();
    void rodar();

  private:
    struct Achada {
        achar::Citacao citacao;
        const char* fonte;
        uint64_t ms;
        std::string ouvido;
    };

    void emitir(const nlohmann::json& evento) const;
    void carregar(bool relatar);
    std::string mensagem(bool pacote_sem_modelo) const;
    void avisar_pronto();
    void whisper_tardio();
    void passe_ctc(std::vector<Achada>& achadas);
    void passe_whisper(std::vector<Achada>& achadas);
    void relatar(const std::vector<Achada>& achadas);
    uint64_t ms_desde(double inicio) const;

    std::shared_ptr<Anel> anel_;
    std::shared_ptr<Controle> controle_;
    std::shared_ptr<const Callback> callback_;
    std::shared_ptr<const Ambiente> ambiente_;

    std::shared_ptr<const Transcritor> whisper_;
    std::shared_ptr<const ModeloCtc> ctc_;
    double relogio_modelos_ = 0.0;
    double relogio_ = 0.0;
    uint64_t intervalo_ = kIntervaloMin;
    bool candidato_ = false;
    uint64_t pos_ctc_ = 0;
    uint64_t pos_whisper_ = 0;
    uint64_t total_lido_ = 0;
    std::set<std::pair<uint32_t, uint32_t>> pares_ctc_;
    Repeticao repeticao_;
};

}  // namespace pregacao
