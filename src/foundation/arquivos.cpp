#include "foundation/arquivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace arquivos {

int ler_inteiro(const char* caminho, const std::function<void(std::size_t)>& reservar,
                const std::function<void(const char*, std::size_t)>& juntar) {
    const int fd = ::open(caminho, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        reservar(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    int erro = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) erro = errno;
        if (n <= 0) break;
        juntar(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return erro;
}

std::expected<std::size_t, int> ler_comum(const char* caminho, std::span<char> destino) {
    const int fd = ::open(caminho, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(kNaoComum);
    }
    std::size_t lido = 0;
    int erro = 0;
    while (lido < destino.size()) {
        const ssize_t n = ::read(fd, destino.data() + lido, destino.size() - lido);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) erro = errno;
        if (n <= 0) break;
        lido += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (erro != 0) return std::unexpected(erro);
    return lido;
}

}  // namespace arquivos
