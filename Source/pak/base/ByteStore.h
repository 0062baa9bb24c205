// Many short byte strings (the names and paths of an archive's entries)
// kept one after the other in blocks of 1 MiB (the first smaller) that never move, each found
// again by a 64-bit reference. A million names cost their bytes and 8 bytes
// each, instead of a string object and an allocation each; and since no
// block moves, the store grows without the copy (and the moment of twice
// the memory) of a growing vector.
#ifndef GORV_PAK_BYTESTORE_H
#define GORV_PAK_BYTESTORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>


namespace gorv {
namespace pak {

class ByteStore {
public:
    // Where a string lies (bits 24 and up) and its length (bits 0..23).
    typedef std::uint64_t Ref;

    // The longest string kept: one block.
    static const std::size_t maxLength = std::size_t(1) << 20;

    // Keeps a copy of the `n` bytes; throws std::length_error when n > maxLength.
    Ref add(const char* bytes, std::size_t n)
    {
        if (n > maxLength)
            throw std::length_error("a string longer than a block of the byte store");
        if (blocks_.empty() || room_ - used_ < n)
            newBlock(n);
        const std::uint64_t at = (static_cast<std::uint64_t>(blocks_.size() - 1) << blockBits) + used_;
        if (n != 0)
            std::memcpy(blocks_.back() + used_, bytes, n);
        used_ += n;
        return at << lengthBits | n;
    }
    Ref add(std::string_view s) { return add(s.data(), s.size()); }

    std::string_view view(Ref r) const
    {
        const std::size_t n = static_cast<std::size_t>(r & lengthMask);
        if (n == 0)
            return std::string_view();
        const std::uint64_t at = r >> lengthBits;
        return std::string_view(blocks_[static_cast<std::size_t>(at >> blockBits)] + (at & blockMask), n);
    }

    static std::size_t length(Ref r) { return static_cast<std::size_t>(r & lengthMask); }

    void clear()
    {
        blocks_.clear();
        chunks_.clear();
        spare_ = 0;
        used_ = 0;
        room_ = 0;
    }

private:
    static const unsigned lengthBits = 24;
    static const std::uint64_t lengthMask = (std::uint64_t(1) << lengthBits) - 1;
    static const unsigned blockBits = 20;
    static const std::size_t blockSize = std::size_t(1) << blockBits;
    static const std::uint64_t blockMask = blockSize - 1;

    // The first few blocks are allocated one at a time (the names of a
    // small archive take one); then eight at once.
    // The first block is no larger than the first string asks, and at least
    // firstBlockSize: the index of an archive of a few names (and every
    // manifest or read-back of one) takes no MiB. Later blocks are whole.
    static const std::size_t firstBlockSize = std::size_t(64) << 10;

    void newBlock(std::size_t n)
    {
        used_ = 0;
        if (blocks_.empty()) {
            room_ = n > firstBlockSize ? n : firstBlockSize;
            chunks_.emplace_back(new char[room_]);
            blocks_.push_back(chunks_.back().get());
            return;
        }
        room_ = blockSize;
        if (spare_ == 0) {
            const std::size_t count = blocks_.size() < 4 ? 1 : 8;
            chunks_.emplace_back(new char[count * blockSize]);
            next_ = chunks_.back().get();
            spare_ = count;
        }
        blocks_.push_back(next_);
        next_ += blockSize;
        --spare_;
    }

    std::vector<std::unique_ptr<char[]>> chunks_;  // the memory
    std::vector<char*> blocks_;                    // the blocks in it, in order
    char* next_ = nullptr;                         // the next block of the last chunk
    std::size_t spare_ = 0;                        // blocks of the last chunk not yet used
    std::size_t used_ = 0;                         // bytes taken in the last block
    std::size_t room_ = 0;                         // bytes the last block holds
};

}  // namespace pak
}  // namespace gorv

#endif
