// Preaching mode: while the sermon is preached, the session's audio is transcribed by
// the local CTC model (every 2 s of new audio, the last 8 s) and by Whisper (the last
// 16 s, as often as its speed allows), and each Bible citation heard is reported once.
//
//     auto controle = pregacao::Controle::create();
//     pregacao::iniciar(bus, controle, callback);   // two detached threads
//     controle->ouvindo = true;                      // listen now
//     controle->parar = true;                        // the session ended
//
// Events through the callback: {"type": "pregacao", "estado": "sem_modelo" | "pronto",
// "modo", "erro"} and {"type": "citacao", "referencia", "livro", "n_livro", "cap",
// "verso", "ouvido", "ms", "fonte"}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio {
class AudioBus;
}

namespace pregacao {

struct Controle {
    // States of `estado`.
    static constexpr uint8_t kCriado = 0;
    static constexpr uint8_t kCarregando = 1;
    static constexpr uint8_t kPronto = 2;
    static constexpr uint8_t kProntoSoCtc = 3;
    static constexpr uint8_t kSemModelo = 4;

    std::atomic<bool> ouvindo{false};  // spoken citations are looked for only while set
    std::atomic<bool> parar{false};    // set once when the session ends
    std::atomic<uint8_t> estado{kCriado};

    void set_ouvido(std::string texto) {
        std::lock_guard lock(mutex_);
        ouvido_ = std::move(texto);
    }
    std::string ouvido() const {
        std::lock_guard lock(mutex_);
        return ouvido_;
    }
    void set_erro(std::string texto) {
        std::lock_guard lock(mutex_);
        erro_ = std::move(texto);
    }
    std::string erro() const {
        std::lock_guard lock(mutex_);
        return erro_;
    }

    // Both texts empty, both flags clear, state 0.
    static std::shared_ptr<Controle> create() { return std::make_shared<Controle>(); }

  private:
    mutable std::mutex mutex_;
    std::string ouvido_;  // the last heard text
    std::string erro_;    // the message for the user
};

// Takes one event; called on the worker thread.
using Callback = std::function<void(const nlohmann::json&)>;

// The operator's message when a model package is complete on disk and still does not load.
inline constexpr std::string_view kMensagemErro =
    "As citações não abriram neste computador. Feche e abra o programa; se continuar, fale "
    "com o suporte.";

// The two recognisers the mode hears with, as loaded models.
class Transcritor {
  public:
    virtual ~Transcritor() = default;
    // The text of 16 kHz mono samples, or an error text.
    virtual std::expected<std::string, std::string> transcrever(std::span<const float> s) const = 0;
};

struct Linhas {
    std::vector<float> valores;  // t rows of 29 log-probabilities
    std::size_t t = 0;
};

class ModeloCtc {
  public:
    virtual ~ModeloCtc() = default;
    virtual std::expected<Linhas, std::string> inferir(std::span<const float> s) const = 0;
};

// Everything the mode takes from the world; `real()` is the program's own, tests
// script models, time and threads.
struct Ambiente {
    // Locate and load Whisper / the CTC model with that many threads; errors are the
    // loaders' texts ("não achei doduza_leitura.dat nem doduza.dat" without a CTC file).
    std::function<std::expected<std::shared_ptr<const Transcritor>, std::string>(int)> whisper;
    std::function<std::expected<std::shared_ptr<const ModeloCtc>, std::string>(int)> ctc;
    // Whether a model package ("citacao", "leitura") is complete and usable on disk.
    std::function<bool(std::string_view)> pacote_pronto;
    // Takes the new-models flag: its value, leaving it off.
    std::function<bool()> novos_modelos;
    // Seconds on a steady clock, and a sleep.
    std::function<double()> agora;
    std::function<void(std::chrono::milliseconds)> dormir;
    // Runs a function on a new detached thread; throws when the thread cannot start.
    std::function<void(std::function<void()>)> lancar;
    int threads = 1;

    static std::shared_ptr<const Ambiente> real();
};

// Model threads for a processor count: 1 below 4 processors (0: unknown), else 2.
int threads_para(unsigned processadores);

// Opens the hub's tap and starts the tap thread and the worker, both detached; returns
// at once. A thread that cannot start leaves the state "sem modelo" with the operator's
// message, and nothing escapes.
void iniciar(std::shared_ptr<audio::AudioBus> bus, std::shared_ptr<Controle> controle,
             std::shared_ptr<const Callback> callback,
             std::shared_ptr<const Ambiente> ambiente = Ambiente::real());

}  // namespace pregacao
