// Reads PBM, PGM, PPM (plain and raw) and PAM, the first image of a file.
// Every header value is checked before it sizes anything, and pixel data
// that ends early is an error, not a row of zeros.
#include "host/images/pnm_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/files/input_file.h"
#include "host/tool_error.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

// Turns a PNM or PAM file into rows in the layout the rest of the program takes: packed bilevel
// with 1 for white, or 8-bit grey or RGB without alpha. The constructor parses the header through
// a buffered reader and notes where the pixel data starts, which is what Rewind seeks back to.
// Each NextRow then takes one of three paths: raw PBM is read and inverted, raw 8-bit rows already
// in the right layout are read straight into the output row, and everything else goes through a
// buffer of raw samples that ConvertSamples turns into the output row. Rows come strictly in
// order.
constexpr int64_t MaxDimension = MaxSourceSide;
constexpr size_t BufferBytes = 128 * 1024;

// Single bytes for header parsing and whole blocks for pixel rows come out of the same buffer, so
// the two kinds of read can be mixed freely without losing the place in the file.
class BufferedReader {
public:
    explicit BufferedReader(const fs::path& path) : file_(path), buffer_(BufferBytes) {}

    // -1 at the end of the file.
    int Get() {
        if (position_ == filled_ && !Refill()) return -1;
        return buffer_[position_++];
    }
    int Peek() {
        // Refill runs only when the buffer is used up, so a peeked byte stays at position_ for the
        // Get that follows.
        if (position_ == filled_ && !Refill()) return -1;
        return buffer_[position_];
    }
    // Exactly `count` bytes, or false when the file ends first.
    bool Read(uint8_t* out, size_t count) {
        while (count > 0) {
            if (position_ == filled_ && !Refill()) return false;
            // A request may span refills: with 10 bytes left in the buffer and 30 wanted, this
            // copies 10, refills, then copies the other 20. On failure the bytes already copied
            // stay in `out`.
            const size_t n = std::min(count, filled_ - position_);
            std::memcpy(out, buffer_.data() + position_, n);
            position_ += n;
            out += n;
            count -= n;
        }
        return true;
    }
    // consumed_ counts up to the end of the buffer, not to the reader's place, so the unread bytes
    // are taken off: 1000 consumed with 985 still unread gives offset 15.
    uint64_t Offset() const { return consumed_ - (filled_ - position_); }
    void SeekTo(uint64_t offset) {
        file_.Seek(offset);
        consumed_ = offset;
        // Emptying the buffer makes the next read refill from the new place; bytes kept from
        // before the seek would otherwise be served first. It also makes Offset() return `offset`
        // at once.
        position_ = filled_ = 0;
    }
    uint64_t FileSize() { return file_.Size(); }
    const fs::path& Path() const { return file_.Path(); }

private:
    // Overwrites the whole buffer, so it may be called only when every byte in it has been used.
    // At the end of the file both positions are 0, and later reads come back here and report the
    // end again.
    bool Refill() {
        position_ = 0;
        filled_ = file_.Read(buffer_.data(), buffer_.size());
        consumed_ += filled_;
        return filled_ > 0;
    }

    InputFile file_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    size_t filled_ = 0;
    uint64_t consumed_ = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A row returned by NextRow points into row_, so it holds only until the next call overwrites it.
class PnmSource final : public ImageSource {
public:
    explicit PnmSource(const fs::path& path) : in_(path) {
        ParseHeader();
        DescribeStorage();
        // Taken right after the header parser has consumed its last byte, and before anything else
        // reads, so that it is the offset of the first pixel.
        dataOffset_ = in_.Offset();
        // Raw rows have a fixed size, so a short file is refused before the row buffers are
        // allocated: a 100 x 50 PPM with maxval 255 needs 100 * 3 * 50 = 15000 bytes. More than
        // that is accepted, since other images may follow the first. The length of plain text
        // can't be foretold; its end is noticed while reading rows.
        if (!plain_) {
            const uint64_t needed = SampleBytes() * uint64_t(info_.Height);
            const uint64_t present = in_.FileSize() - dataOffset_;
            if (present < needed) {
                Fail("the pixel data is cut short (" + std::to_string(present) + " of " + std::to_string(needed) +
                     " bytes): the file is truncated");
            }
        }
        raw_.resize(static_cast<size_t>(rowSamples_) * (maxval_ > 255 ? 2 : 1) + 1);
        // Raw 8-bit rows without alpha are already in the source layout.
        direct_ = !plain_ && magic_ != '4' && maxval_ == 255 && !alpha_ && info_.Kind != SampleKind::Bilevel;
        row_.resize(SourceRowBytes(info_));
    }

    void Rewind() override {
        in_.SeekTo(dataOffset_);
        rowsRead_ = 0;
    }

    int32_t RowsRead() const override { return rowsRead_; }

    // Rows with alpha never take the direct path, because the search for transparent pixels
    // happens in ConvertSamples. Direct rows need no range check either: with a maxval of 255 no
    // byte can exceed it.
    std::span<const uint8_t> NextRow() override {
        if (rowsRead_ >= info_.Height) Fail("read past the last row");
        ++rowsRead_;
        if (magic_ == '4') {
            if (!in_.Read(row_.data(), row_.size())) Truncated();
            for (auto& byte : row_) byte = static_cast<uint8_t>(~byte); // PBM: 1 is black
            return row_;
        }
        if (direct_) {
            if (!in_.Read(row_.data(), row_.size())) Truncated();
            return row_;
        }
        if (plain_) {
            ReadPlainRow();
        } else if (!in_.Read(raw_.data(), SampleBytes())) {
            Truncated();
        }
        ConvertSamples();
        return row_;
    }

private:
    [[noreturn]] void Fail(const std::string& why) { FailInput(PrintableName(in_.Path()) + ": " + why); }
    [[noreturn]] void Truncated() { Fail("the pixel data ends early: the file is truncated"); }

    void DescribeStorage() {
        static constexpr const char* Formats[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
        // PBM, PGM and PPM appear twice because digits 1 to 3 are the plain forms and 4 to 6 the
        // raw ones. ParseHeader has limited magic_ to '1' to '7', which keeps the index within 0
        // to 6.
        stored_.Format = Formats[magic_ - '1'];
        stored_.Channels = channels_;
        stored_.MaxValue = maxval_;
        stored_.BitsPerSample = magic_ == '1' || magic_ == '4' ? 1 : maxval_ > 255 ? 16 : 8;
        stored_.Compression = plain_ ? "text" : "none";
        const bool bilevel = info_.Kind == SampleKind::Bilevel;
        if (info_.Kind == SampleKind::Rgb) stored_.Colour = alpha_ ? "rgb-alpha" : "rgb";
        else stored_.Colour = bilevel ? (alpha_ ? "bilevel-alpha" : "bilevel") : (alpha_ ? "grey-alpha" : "grey");
    }

    // The bytes of one raw row in the file. Raw PBM packs 8 pixels to a byte; the other formats
    // use one byte a sample, or two once maxval passes 255, so 10 RGB pixels with maxval 1023 take
    // 60.
    uint64_t SampleBytes() const {
        if (magic_ == '4') return SourceRowBytes(info_);
        return uint64_t(rowSamples_) * (maxval_ > 255 ? 2 : 1);
    }

    // A comment is skipped up to its newline, which the next turn then takes as space. At the end
    // of the file Peek gives -1, which is neither, so the loop ends.
    void SkipSpaceAndComments() {
        for (;;) {
            const int c = in_.Peek();
            if (c == '#') {
                while (in_.Peek() != '\n' && in_.Peek() != -1) in_.Get();
            } else if (IsSpace(c)) {
                in_.Get();
            } else {
                return;
            }
        }
    }

    // The limit is checked after each digit, so a long run of digits fails early instead of
    // overflowing. The character that ends the number is left unread: the header check and the
    // next number both rely on that.
    int64_t ReadNumber(const char* what, int64_t low, int64_t high) {
        SkipSpaceAndComments();
        int64_t value = 0;
        int digits = 0;
        while (in_.Peek() >= '0' && in_.Peek() <= '9') {
            value = value * 10 + (in_.Get() - '0');
            if (value > high) Fail(std::string("the ") + what + " is too large (at most " + std::to_string(high) + ")");
            ++digits;
        }
        if (digits == 0) Fail(std::string("not a valid PNM file (the ") + what + " is missing)");
        if (value < low) Fail(std::string("the ") + what + " must be at least " + std::to_string(low));
        return value;
    }

    void ParseHeader() {
        if (in_.Get() != 'P') Fail("not a PNM file");
        // At the end of the file the -1 from Get falls outside '1' to '7' once cast, so a file of
        // a single 'P' is refused by the next check.
        magic_ = static_cast<char>(in_.Get());
        if (magic_ < '1' || magic_ > '7') Fail("not a PNM file");
        if (magic_ == '7') return ParsePamHeader();
        plain_ = magic_ <= '3';
        info_.Width = static_cast<int32_t>(ReadNumber("width", 1, MaxDimension));
        info_.Height = static_cast<int32_t>(ReadNumber("height", 1, MaxDimension));
        maxval_ = (magic_ == '1' || magic_ == '4') ? 1 : static_cast<int32_t>(ReadNumber("maxval", 1, 65535));
        const bool bilevel = magic_ == '1' || magic_ == '4';
        const bool grey = magic_ == '2' || magic_ == '5';
        info_.Kind = bilevel ? SampleKind::Bilevel : grey ? SampleKind::Grey : SampleKind::Rgb;
        channels_ = info_.Kind == SampleKind::Rgb ? 3 : 1;
        rowSamples_ = int64_t(info_.Width) * channels_;
        // Exactly one whitespace byte separates the header from raw data.
        if (!IsSpace(in_.Get())) Fail("not a valid PNM file (no space after the header)");
    }

    // Returns the line without its newline, which is consumed; after ENDHDR the reader therefore
    // stands on the first pixel byte. The length limit keeps a file without newlines from being
    // gathered into memory.
    std::string ReadPamLine() {
        std::string line;
        for (int c = in_.Get(); c != '\n'; c = in_.Get()) {
            if (c == -1) Fail("not a valid PAM file (the header has no ENDHDR)");
            if (line.size() > 1000) Fail("not a valid PAM file (a header line is too long)");
            line.push_back(static_cast<char>(c));
        }
        return line;
    }

    void ParsePamHeader() {
        if (!IsSpace(in_.Get())) Fail("not a valid PAM file");
        // -1 marks a key not yet seen; `number` accepts nothing below 1, so the two can't be
        // confused. A repeated key takes its last value, and unknown keys are passed over.
        int64_t width = -1, height = -1, depth = -1, maxval = -1;
        std::string tuple;
        for (;;) {
            const std::string line = ReadPamLine();
            const size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string::npos || line[start] == '#') continue;
            // For "WIDTH 640\r" the key ends at 5 and the value runs from 6 to 8, giving "640"
            // without the carriage return. With no value, as in "ENDHDR", the searches find
            // nothing, both starts become the line's length, and the value is empty.
            const size_t keyEnd = std::min(line.find_first_of(" \t\r", start), line.size());
            const std::string key = line.substr(start, keyEnd - start);
            const size_t valueStart = std::min(line.find_first_not_of(" \t\r", keyEnd), line.size());
            const size_t valueEnd = line.find_last_not_of(" \t\r");
            const std::string value =
                valueEnd == std::string::npos || valueEnd < valueStart ? "" : line.substr(valueStart, valueEnd + 1 - valueStart);
            if (key == "ENDHDR") break;
            const auto number = [&](const char* what, int64_t high) {
                // At most 9 digits, and digits only, means stoll can neither overflow nor meet a
                // sign.
                if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                    Fail(std::string("not a valid PAM file (bad ") + what + ")");
                }
                const int64_t n = std::stoll(value);
                if (n < 1 || n > high) Fail(std::string("not a valid PAM file (") + what + " out of range)");
                return n;
            };
            if (key == "WIDTH") width = number("WIDTH", MaxDimension);
            else if (key == "HEIGHT") height = number("HEIGHT", MaxDimension);
            else if (key == "DEPTH") depth = number("DEPTH", 4);
            else if (key == "MAXVAL") maxval = number("MAXVAL", 65535);
            else if (key == "TUPLTYPE") tuple = value;
        }
        if (width < 0 || height < 0 || depth < 0 || maxval < 0) {
            Fail("not a valid PAM file (WIDTH, HEIGHT, DEPTH or MAXVAL is missing)");
        }
        info_.Width = static_cast<int32_t>(width);
        info_.Height = static_cast<int32_t>(height);
        maxval_ = static_cast<int32_t>(maxval);
        channels_ = static_cast<int32_t>(depth);
        rowSamples_ = width * depth;
        // Depth alone decides between grey and RGB, and an even depth means the last channel is
        // alpha. The tuple type matters only for bilevel, where matching its beginning also admits
        // BLACKANDWHITE_ALPHA.
        const int32_t colourChannels = depth >= 3 ? 3 : 1;
        alpha_ = depth == 2 || depth == 4;
        if (colourChannels == 3) info_.Kind = SampleKind::Rgb;
        else if (maxval == 1 && tuple.rfind("BLACKANDWHITE", 0) == 0) info_.Kind = SampleKind::Bilevel;
        else info_.Kind = SampleKind::Grey;
    }

    void ReadPlainRow() {
        for (int64_t i = 0; i < rowSamples_; ++i) {
            SkipSpaceAndComments();
            int32_t value = 0;
            if (magic_ == '1') {
                // Plain PBM digits need no space between them.
                const int c = in_.Get();
                if (c != '0' && c != '1') c == -1 ? Truncated() : Fail("bad pixel in plain PBM data");
                value = c - '0';
            } else {
                // Checked first so that a file ending here is reported as truncated, not as having
                // a missing sample.
                if (in_.Peek() == -1) Truncated();
                value = static_cast<int32_t>(ReadNumber("sample", 0, 65535));
            }
            StoreSample(i, value);
        }
    }

    void StoreSample(int64_t i, int32_t value) {
        if (maxval_ > 255) {
            // High byte first, as in raw files, so that ConvertSamples reads both alike: 1000
            // becomes 0x03, 0xE8.
            raw_[size_t(i) * 2] = static_cast<uint8_t>(value >> 8);
            raw_[size_t(i) * 2 + 1] = static_cast<uint8_t>(value);
        } else {
            raw_[size_t(i)] = static_cast<uint8_t>(value);
        }
    }

    // Scales samples to 8 bits, drops alpha and packs bilevel rows.
    void ConvertSamples() {
        const bool wide = maxval_ > 255;
        const auto sample = [&](int64_t i) -> uint32_t {
            return wide ? (uint32_t(raw_[size_t(i) * 2]) << 8 | raw_[size_t(i) * 2 + 1]) : raw_[size_t(i)];
        };
        const int32_t keep = info_.Kind == SampleKind::Rgb ? 3 : 1;
        // Alpha is the last sample of a pixel, so pixel 2 of an RGBA row has it at 2 * 4 + 3 = 11.
        // The search stops at the first value below maxval, and later rows skip it.
        for (int32_t x = 0; alpha_ && !sawTransparency_ && x < info_.Width; ++x) {
            sawTransparency_ = sample(int64_t(x) * channels_ + channels_ - 1) < uint32_t(maxval_);
        }
        if (info_.Kind == SampleKind::Bilevel) {
            // White pixels are only ORed in below, so bits left from the previous row have to be
            // cleared first.
            std::fill(row_.begin(), row_.end(), 0);
            for (int32_t x = 0; x < info_.Width; ++x) {
                const uint32_t v = sample(int64_t(x) * channels_);
                if (v > uint32_t(maxval_)) Fail("a sample exceeds the maximum value " + std::to_string(maxval_));
                // Plain PBM: 1 is black; PAM BLACKANDWHITE: 1 is white.
                const bool white = magic_ == '1' ? v == 0 : v != 0;
                // The leftmost pixel is the top bit: pixel 10 sets 0x80 >> 2 = 0x20 in byte 1.
                if (white) row_[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
            return;
        }
        size_t out = 0;
        for (int32_t x = 0; x < info_.Width; ++x) {
            for (int32_t c = 0; c < keep; ++c) {
                const uint32_t v = sample(int64_t(x) * channels_ + c);
                if (v > uint32_t(maxval_)) Fail("a sample exceeds the maximum value " + std::to_string(maxval_));
                // Adding half of maxval rounds to nearest: 50 of 100 gives (12750 + 50) / 100 =
                // 128. The check above keeps the result at 255 or less, and even 65535 * 255 fits
                // in 32 bits.
                row_[out++] = maxval_ == 255 ? static_cast<uint8_t>(v)
                                             : static_cast<uint8_t>((v * 255 + uint32_t(maxval_) / 2) / uint32_t(maxval_));
            }
        }
    }

    BufferedReader in_;
    char magic_ = 0;
    bool plain_ = false;
    bool alpha_ = false;
    bool direct_ = false;
    int32_t maxval_ = 255;
    int32_t channels_ = 1;
    int64_t rowSamples_ = 0;
    uint64_t dataOffset_ = 0;
    int32_t rowsRead_ = 0;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> row_;
};

} // namespace

std::unique_ptr<ImageSource> OpenPnmSource(const fs::path& path) { return std::make_unique<PnmSource>(path); }
