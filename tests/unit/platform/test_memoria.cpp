// The allocator's heaps: the cap on their number and the free pages handed back.
#include "platform/processos.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The heaps the allocator has made so far, from its own report.
int heaps() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string report(text, size);
    std::free(text);
    int n = 0;
    for (std::size_t at = report.find("<heap nr="); at != std::string::npos;
         at = report.find("<heap nr=", at + 1))
        ++n;
    return n;
}

// The process's resident anonymous memory, in KiB.
long resident_anon_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    return -1;
}

TEST(Memoria, ThreadsAllocatingTogetherShareTheCappedHeaps) {
    if (!processos::limit_malloc_heaps(2)) GTEST_SKIP() << "another allocator in the process";
    // Twelve threads, each allocating while all the others are alive: uncapped, each
    // would take a heap of its own.
    constexpr int kThreads = 12;
    std::barrier all_allocated(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&all_allocated] {
            std::vector<void*> blocks;
            for (int k = 0; k < 64; ++k) blocks.push_back(std::malloc(1024));
            all_allocated.arrive_and_wait();
            for (void* b : blocks) std::free(b);
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(heaps(), 2);
}

TEST(Memoria, FreedPagesInsideAHeapGoBack) {
    if (!processos::limit_malloc_heaps(2)) GTEST_SKIP() << "another allocator in the process";
    // 32 MiB in blocks small enough to come from the heap, then one block after them that
    // stays: once they are freed, their pages sit inside the heap, below the block that
    // stays, where freeing alone never gives them back.
    constexpr int kBlocks = 4096;
    constexpr std::size_t kSize = 8192;
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kSize));
        std::memset(blocks.back(), 0x5a, kSize);
    }
    void* stays = std::malloc(64);
    std::memset(stays, 1, 64);
    for (void* b : blocks) std::free(b);
    const long before = resident_anon_kib();
    ASSERT_GT(before, 0);

    EXPECT_TRUE(processos::release_free_memory());
    const long after = resident_anon_kib();
    EXPECT_LT(after, before - 16 * 1024) << "before " << before << " KiB, after " << after;
    std::free(stays);
}

}  // namespace
