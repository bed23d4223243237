// The preaching mode's control block, shared by the live session and the preaching
// mode's threads. The preaching mode itself (its start and citation detection) lives
// beside it once built; the session only reads and sets these members.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

}  // namespace pregacao
