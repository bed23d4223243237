#include "scripture/achar.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>
#include <utility>

#include "bible/biblia.hpp"
#include "foundation/text.hpp"

namespace achar {

namespace {

using sv = std::string_view;
using Palavras = std::vector<std::string>;

constexpr std::size_t kSalmos = 18;  // index of Salmos in the book list
constexpr uint32_t kMaxVerso = 176;
constexpr uint32_t kMaxCapitulo = 150;  // Salmos, the longest book

bool digito(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool letra(char32_t c) {
    return c >= U'a' && c <= U'z';
}
bool letra_ascii(char32_t c) {
    return letra(c) || (c >= U'A' && c <= U'Z');
}

// ---- Step 1: tokens -------------------------------------------------------------------

struct Tk {
    bool digitos = false;
    std::string texto;
};

class Tokens {
  public:
    explicit Tokens(std::u32string s) : s_(std::move(s)) {}

    std::vector<Tk> ler() {
        while (i_ < s_.size()) {
            if (digito(s_[i_]))
                digitos();
            else if (letra(s_[i_]) || s_[i_] == U'\'')
                palavra();
            else
                ++i_;
        }
        return std::move(out_);
    }

  private:
    char32_t em(std::size_t k) const { return k < s_.size() ? s_[k] : U'\0'; }
    bool existe(std::size_t k) const { return k < s_.size(); }
    std::size_t depois_de_brancos(std::size_t k) const {
        while (existe(k) && text::is_space(s_[k])) ++k;
        return k;
    }

    void digitos() {
        const std::size_t ini = i_;
        while (existe(i_) && digito(s_[i_])) ++i_;
        out_.push_back(Tk{true, text::utf8(s_.substr(ini, i_ - ini))});
        // "1a", "2o": the ordinal's suffix letter is passed over.
        if ((em(i_) == U'a' || em(i_) == U'o') &&
            !(existe(i_ + 1) && (digito(s_[i_ + 1]) || s_[i_ + 1] == U'_' || letra(s_[i_ + 1]))))
            ++i_;
        // "3–5": the range's end is read on as "a 5".
        const std::size_t traco = depois_de_brancos(i_);
        if (em(traco) == U'\u2013') {
            const std::size_t fim = depois_de_brancos(traco + 1);
            if (existe(fim) && digito(s_[fim])) {
                out_.push_back(Tk{false, "a"});
                i_ = fim;
            }
        }
    }

    void palavra() {
        const std::size_t ini = i_;
        while (existe(i_) && (letra(s_[i_]) || s_[i_] == U'\'')) ++i_;
        std::u32string_view w(s_.data() + ini, i_ - ini);
        while (!w.empty() && w.front() == U'\'') w.remove_prefix(1);
        while (!w.empty() && w.back() == U'\'') w.remove_suffix(1);
        if (w.empty()) return;
        out_.push_back(Tk{false, text::utf8(w)});
        if (w.size() >= 3 && std::all_of(w.begin(), w.end(), letra)) capitulo_e_verso_colados();
    }

    // "João 316": a chapter and verse said as one number above any chapter count.
    void capitulo_e_verso_colados() {
        std::size_t k = i_;
        while (existe(k) && (text::is_space(s_[k]) || s_[k] == U',')) ++k;
        if (k == i_ || !existe(k + 2)) return;
        for (std::size_t d = 0; d < 3; ++d)
            if (!digito(s_[k + d])) return;
        const char32_t seguinte = em(k + 3);
        if (existe(k + 3) && (letra_ascii(seguinte) || digito(seguinte) || seguinte == U'_'))
            return;
        const uint32_t n = (s_[k] - U'0') * 100 + (s_[k + 1] - U'0') * 10 + (s_[k + 2] - U'0');
        if (n <= kMaxCapitulo) return;
        out_.push_back(Tk{true, text::utf8(s_.substr(k, 1))});
        out_.push_back(Tk{true, text::utf8(s_.substr(k + 1, 2))});
        i_ = k + 3;
    }

    std::u32string s_;
    std::size_t i_ = 0;
    std::vector<Tk> out_;
};

// ---- Step 2: numbers into words -------------------------------------------------------

// "1", "2", "3" before a numbered book: the ordinal of that book's forms.
std::optional<sv> ordinal_do_digito(const std::vector<Tk>& tks, std::size_t i) {
    static constexpr sv masculinos[] = {"primeiro", "segundo", "terceiro"};
    static constexpr sv femininos[] = {"primeira", "segunda", "terceira"};
    const std::string& d = tks[i].texto;
    if (d != "1" && d != "2" && d != "3") return std::nullopt;
    std::size_t k = i + 1;
    if (k < tks.size() && vocab::contem(vocab::CONECTORES_DIGITO, tks[k].texto)) ++k;
    if (k >= tks.size()) return std::nullopt;
    const std::string& alvo = tks[k].texto;
    const auto n = static_cast<std::size_t>(d[0] - '1');
    if (vocab::contem(vocab::NUMERADOS_MASCULINOS, alvo)) return masculinos[n];
    for (sv radical : vocab::RADICAIS_FEMININOS)
        if (alvo.starts_with(radical)) return femininos[n];
    return std::nullopt;
}

Palavras em_palavras(const std::vector<Tk>& tks) {
    Palavras out;
    for (std::size_t i = 0; i < tks.size(); ++i) {
        const Tk& t = tks[i];
        if (!t.digitos) {
            out.push_back(t.texto);
        } else if (const auto ordinal = ordinal_do_digito(tks, i)) {
            out.emplace_back(*ordinal);
        } else if (t.texto.size() <= 3) {
            for (std::string& w : numero_por_extenso(static_cast<uint32_t>(std::stoul(t.texto))))
                out.push_back(std::move(w));
        }
    }
    return out;
}

// ---- Step 3: "numero" and "capitulo" --------------------------------------------------

bool livro_no_fim(const Palavras& out, std::size_t desde_o_fim) {
    return out.size() > desde_o_fim && eh_livro(out[out.size() - 1 - desde_o_fim]);
}

// "Salmo (de) número vinte e três": the word "numero" between a book and its number.
bool numero_sobra(Palavras& out, const Palavras& ws, std::size_t i) {
    if (i + 1 >= ws.size() || !eh_numero(ws[i + 1])) return false;
    if (livro_no_fim(out, 0)) return true;
    if (!out.empty() && (out.back() == "de" || out.back() == "do") && livro_no_fim(out, 1)) {
        out.pop_back();
        return true;
    }
    return false;
}

// "capítulo oito (do livro) de Romanos": where the book was found, or none.
std::optional<std::size_t> livro_depois_do_capitulo(const Palavras& ws, std::size_t i) {
    if (i + 2 >= ws.size() || !eh_numero(ws[i + 1])) return std::nullopt;
    const std::size_t limite = std::min(i + 5, ws.size());
    std::size_t k = i + 2;
    while (k < limite && vocab::contem(vocab::CONECTORES_CAPITULO, ws[k])) ++k;
    const bool conector = k > i + 2;
    if (k == limite) k = std::max(i + 3, limite);
    if (!conector || k >= ws.size() || !eh_livro(ws[k])) return std::nullopt;
    return k;
}

Palavras reescrever_numero_e_capitulo(const Palavras& ws) {
    Palavras out;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (ws[i] == "numero" && numero_sobra(out, ws, i)) continue;
        if (ws[i] == "capitulo") {
            if (const auto livro = livro_depois_do_capitulo(ws, i)) {
                out.push_back(ws[*livro]);
                out.push_back(ws[i]);
                out.push_back(ws[i + 1]);
                i = *livro;
                continue;
            }
        }
        out.push_back(ws[i]);
    }
    return out;
}

// ---- Step 4: book words ---------------------------------------------------------------

bool na_lista_de_numeros(const Palavras& ws, std::size_t k) {
    return k < ws.size() && vocab::contem(vocab::NUMEROS, ws[k]);
}

Palavras reescrever_livros(const Palavras& ws) {
    Palavras out;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const std::string& w = ws[i];
        if ((w == "capitulo" || w == "capitulos") && i + 1 < ws.size()) {
            if (const Par* p = vocab::par_de(vocab::ORDINAIS, ws[i + 1])) {
                out.push_back(w);
                out.emplace_back(p->para);
                ++i;
                continue;
            }
        }
        const auto sozinha = livro_aproximado(w);
        if (i + 1 < ws.size() && !vocab::eh_simples(w) && !vocab::contem(vocab::BLOQUEADAS, w) &&
            !vocab::contem(vocab::BLOQUEADAS, ws[i + 1]) && !sozinha) {
            if (const auto junto = livro_aproximado(w + ws[i + 1])) {
                out.emplace_back(*junto);
                ++i;
                continue;
            }
        }
        if (vocab::eh_simples(w))
            out.push_back(w);
        else if (sozinha)
            out.emplace_back(*sozinha);
        else if (w == "felipe" &&
                 (na_lista_de_numeros(ws, i + 1) || na_lista_de_numeros(ws, i + 2)))
            out.emplace_back("filipenses");
        else
            out.push_back(w);
    }
    return out;
}

// ---- Step 5: articles and numbered books ----------------------------------------------

// Puts the book forms' ordinal before a numbered book in place of the spoken one
// ("segundo aos corintios", "dois reis"); false when there is none to replace.
bool ordinal_do_livro(Palavras& out, const std::string& livro) {
    if (out.empty()) return false;
    std::size_t k = out.size() - 1;
    if (vocab::contem(vocab::CONECTORES_ORDINAL, out[k]) && out.size() >= 2) --k;
    if (livro == "joao" && !vocab::contem(vocab::PALAVRAS_ORDINAIS, out[k])) return false;
    const Par* p = vocab::par_de(vocab::ORDINAL_DO_LIVRO, out[k]);
    if (!p) return false;
    out.resize(k);
    out.emplace_back(p->para);
    out.push_back(livro);
    return true;
}

Palavras reescrever_artigos_e_ordinais(const Palavras& ws) {
    Palavras out;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const std::string& w = ws[i];
        if (vocab::contem(vocab::ARTIGOS, w) && !out.empty() && vocab::eh_simples(out.back()) &&
            na_lista_de_numeros(ws, i + 1))
            continue;
        if (vocab::contem(vocab::LIVROS_NUMERADOS, w) && ordinal_do_livro(out, w)) continue;
        out.push_back(w);
    }
    return out;
}

// ---- The scanner ----------------------------------------------------------------------

bool forma_casa(const vocab::Forma& f, const Palavras& ws, std::size_t pos, bool fuzzy) {
    if (pos + f.palavras.size() > ws.size()) return false;
    for (std::size_t k = 0; k < f.palavras.size(); ++k) {
        const sv forma = f.palavras[k];
        const std::string& w = ws[pos + k];
        if (forma == w) continue;
        if (!(fuzzy && forma.size() >= 5 && parece_palavra(w, forma))) return false;
    }
    return true;
}

const vocab::Forma* forma_em(const Palavras& ws, std::size_t pos, bool fuzzy) {
    for (const vocab::Forma& f : vocab::book_seqs())
        if (forma_casa(f, ws, pos, fuzzy)) return &f;
    return nullptr;
}

Citacao citacao(std::size_t livro, uint32_t capitulo, std::optional<uint32_t> verso) {
    return Citacao{std::string(biblia::LIVROS[livro].nome), static_cast<uint32_t>(livro + 1),
                   capitulo, verso};
}

// Whether the word at i ends a book form of two or more words whose other words stand
// just before it ("primeira reis"): such a word names the book, whatever number it is
// one edit from.
bool completa_livro(const Palavras& ws, std::size_t i) {
    for (const vocab::Forma& f : vocab::book_seqs()) {
        const std::size_t n = f.palavras.size();
        if (n < 2 || n > i + 1 || f.palavras.back() != ws[i]) continue;
        if (std::equal(f.palavras.begin(), f.palavras.end(), ws.begin() + (i + 1 - n))) return true;
    }
    return false;
}

bool em(std::span<const sv> lista, const Palavras& ws, std::size_t k) {
    return k < ws.size() && vocab::contem(lista, ws[k]);
}

}  // namespace

std::string Citacao::referencia() const {
    std::string out = livro + " " + std::to_string(capitulo);
    if (verso) out += ":" + std::to_string(*verso);
    return out;
}

std::string strip_accents(sv s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const std::string baixa = text::lower(s);
    if (U_FAILURE(status) || nfd == nullptr) return baixa;
    const icu::UnicodeString u =
        nfd->normalize(icu::UnicodeString::fromUTF8(
                           icu::StringPiece(baixa.data(), static_cast<int32_t>(baixa.size()))),
                       status);
    if (U_FAILURE(status)) return baixa;
    std::u32string out;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x300 || c > 0x36F) out.push_back(static_cast<char32_t>(c));
    }
    return text::utf8(out);
}

std::string normalize(sv s) {
    std::string out;
    for (char32_t c : text::code_points(s)) {
        if (letra(c) || c == U'\'')
            out.push_back(static_cast<char>(c));
        else
            out.push_back(' ');
    }
    return out;
}

std::vector<std::string> spoken_words(sv texto) {
    return em_palavras(Tokens(text::code_points(strip_accents(texto))).ler());
}

std::vector<Citacao> find_citations(sv texto, bool exigir_verso, bool fuzzy) {
    Palavras ws = text::split_ws(normalize(strip_accents(texto)));
    if (fuzzy)
        for (std::size_t i = 0; i < ws.size(); ++i)
            if (!completa_livro(ws, i)) ws[i] = fix_word(ws[i]);
    std::vector<Citacao> out;
    std::size_t pos = 0;
    while (pos < ws.size()) {
        const vocab::Forma* f = forma_em(ws, pos, fuzzy);
        if (!f) {
            ++pos;
            continue;
        }
        std::size_t k = pos + f->palavras.size();
        const bool palavra_capitulo = em(vocab::CAPITULO, ws, k);
        if (palavra_capitulo) ++k;
        const auto capitulo = numero_na_posicao(ws, k);
        const biblia::Livro& livro = biblia::LIVROS[f->livro];
        if (!capitulo || capitulo->valor == 0 || capitulo->valor > livro.capitulos) {
            ++pos;
            continue;
        }
        k += capitulo->palavras;
        std::size_t v = k;
        if (em(vocab::VERSICULO, ws, v)) ++v;
        if (const auto verso = numero_na_posicao(ws, v);
            verso && verso->valor >= 1 && verso->valor <= kMaxVerso) {
            out.push_back(citacao(f->livro, capitulo->valor, verso->valor));
            pos = v + verso->palavras;
            continue;
        }
        const bool sem_verso_basta =
            palavra_capitulo || f->livro == kSalmos || livro.capitulos == 1;
        if (exigir_verso || !sem_verso_basta) {
            ++pos;
            continue;
        }
        out.push_back(citacao(f->livro, capitulo->valor, std::nullopt));
        pos = k;
    }
    return out;
}

std::vector<Citacao> achar(sv texto) {
    Palavras ws = spoken_words(texto);
    ws = reescrever_numero_e_capitulo(ws);
    ws = reescrever_livros(ws);
    ws = reescrever_artigos_e_ordinais(ws);
    std::string junto;
    for (const std::string& w : ws) {
        if (!junto.empty()) junto += ' ';
        junto += w;
    }
    std::vector<Citacao> out;
    std::set<std::pair<uint32_t, uint32_t>> vistos;
    for (Citacao& c : find_citations(junto, false, true))
        if (vistos.emplace(c.n_livro, c.capitulo).second) out.push_back(std::move(c));
    return out;
}

}  // namespace achar
