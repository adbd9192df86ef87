#include "export/output.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file.h"

namespace sql_export::detail {
namespace {

// "Version made by": host 3 (Unix), format version 6.3.
constexpr uLong kMadeOnUnix = (3u << 8) | 63u;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

util::Result<platform::PendingReplace> open_pending(const std::string& path) {
    auto pending = platform::PendingReplace::open(path, {.mode = std::nullopt,
                                                         .through_symlink = true,
                                                         .temp_prefix = ".tessarond-export-",
                                                         .keep_owner = true});
    if (!pending) return util::fail(pending.error().text_with_code());
    return std::move(*pending);
}

class SqlOutput final : public FinishingOutput {
public:
    explicit SqlOutput(platform::PendingReplace pending)
        : pending_(std::move(pending)), disk_(pending_.descriptor()) {}

    util::Status write(std::string_view bytes) override {
        if (auto written = pending_.write(bytes_of(bytes)); !written) {
            return util::fail(written.error().text_with_code());
        }
        written_ += bytes.size();
        if (auto handed = disk_.wrote_up_to(written_); !handed) {
            return util::fail(handed.error().text_with_code());
        }
        return {};
    }

    util::Status finish() override {
        if (auto flushed = disk_.finish(); !flushed) {
            return util::fail(flushed.error().text_with_code());
        }
        if (auto committed = pending_.commit(); !committed) {
            return util::fail(committed.error().text_with_code());
        }
        return {};
    }

private:
    platform::PendingReplace pending_;
    std::uint64_t written_ = 0;
    // After pending_: it ends before the file is closed.
    platform::StreamedToDisk disk_;
};

// minizip writes through these functions into the pending replacement, so
// the archive goes into the same temporary file as a plain dump would. The
// first error of the file layer is kept for the message.
struct ZipFile {
    explicit ZipFile(platform::PendingReplace file)
        : pending(std::move(file)), disk(pending.descriptor()) {}

    platform::PendingReplace pending;
    std::optional<platform::OsError> error;
    std::uint64_t position = 0;  // where the next write goes
    platform::StreamedToDisk disk;
};

voidpf ZCALLBACK zip_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK zip_read(voidpf, voidpf, void*, uLong) { return 0; }

uLong ZCALLBACK zip_write(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* file = static_cast<ZipFile*>(stream);
    auto written = file->pending.write({static_cast<const std::uint8_t*>(buffer), size});
    if (!written) {
        if (!file->error) file->error = written.error();
        return 0;
    }
    file->position += size;
    if (auto handed = file->disk.wrote_up_to(file->position); !handed) {
        if (!file->error) file->error = handed.error();
        return 0;
    }
    return size;
}

ZPOS64_T ZCALLBACK zip_tell(voidpf, voidpf stream) {
    auto* file = static_cast<ZipFile*>(stream);
    auto at = file->pending.position();
    if (!at) {
        if (!file->error) file->error = at.error();
        return static_cast<ZPOS64_T>(-1);
    }
    return *at;
}

long ZCALLBACK zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<ZipFile*>(stream);
    std::uint64_t target = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        auto at = file->pending.position();
        if (!at) return -1;
        target += *at;
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        // A new archive is only written forwards and patched in place.
        return -1;
    }
    auto moved = file->pending.seek(target);
    if (!moved) {
        if (!file->error) file->error = moved.error();
        return -1;
    }
    file->position = target;
    return 0;
}

int ZCALLBACK zip_close(voidpf, voidpf) { return 0; }

int ZCALLBACK zip_error(voidpf, voidpf stream) {
    return static_cast<ZipFile*>(stream)->error ? 1 : 0;
}

// Deflates on a thread of its own: while one piece of the script is
// compressed, the dump reads and writes the next. At most one piece waits
// beside the one being compressed, so the memory stays that of two pieces.
class ZipOutput final : public FinishingOutput {
public:
    explicit ZipOutput(platform::PendingReplace pending)
        : file_(std::make_unique<ZipFile>(std::move(pending))) {}

    ~ZipOutput() override {
        stop_deflating();
        // An unfinished archive is abandoned; its temporary file goes with
        // the pending replacement.
        if (zip_ != nullptr) zipClose(zip_, nullptr);
    }

    util::Status open(std::string_view entry_name) {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = zip_open;
        functions.zread_file = zip_read;
        functions.zwrite_file = zip_write;
        functions.ztell64_file = zip_tell;
        functions.zseek64_file = zip_seek;
        functions.zclose_file = zip_close;
        functions.zerror_file = zip_error;
        functions.opaque = file_.get();
        zip_ = zipOpen2_64("dump.zip", APPEND_STATUS_CREATE, nullptr, &functions);
        if (zip_ == nullptr) return fault("no se pudo crear el archivo ZIP");
        zip_fileinfo info{};
        // 1980-01-01 00:00:00, the earliest time a ZIP entry can carry.
        info.tmz_date.tm_year = 1980;
        info.tmz_date.tm_mon = 0;
        info.tmz_date.tm_mday = 1;
        info.dosDate = 0;
        // Made on Unix, a regular file rw-r--r--: readers then take the name
        // as it is written, where an entry of MS-DOS origin has its name
        // converted from the OEM code page even with the UTF-8 flag.
        info.external_fa = 0100644u << 16;
        const std::string name(entry_name);
        // Without the UTF-8 flag (bit 11) readers take a name for code page
        // 437: "café.sql" would unpack as "caf├⌐.sql".
        const bool ascii =
            std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const uLong flags = ascii ? 0 : 1u << 11;
        const int opened = zipOpenNewFileInZip4_64(
            zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
            -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, flags,
            /*zip64=*/1);
        if (opened != ZIP_OK) return fault("no se pudo crear la entrada del archivo ZIP");
        deflater_ = std::thread([this] { deflate_loop(); });
        return {};
    }

    util::Status write(std::string_view bytes) override {
        if (bytes.size() > kLargestHandOff) {
            // A piece this large is not copied: it is compressed here, once
            // the piece before it is done.
            TRY_STATUS(wait_idle());
            return deflate(bytes) ? util::Status{} : fault("no se pudo escribir el archivo ZIP");
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !has_waiting_ || failed_; });
        if (failed_) {
            lock.unlock();
            return fault("no se pudo escribir el archivo ZIP");
        }
        waiting_.assign(bytes);
        has_waiting_ = true;
        changed_.notify_all();
        return {};
    }

    util::Status finish() override {
        TRY_STATUS(wait_idle());
        stop_deflating();
        const int entry_closed = zipCloseFileInZip(zip_);
        const int closed = zipClose(zip_, nullptr);
        zip_ = nullptr;
        if (entry_closed != ZIP_OK || closed != ZIP_OK)
            return fault("no se pudo cerrar el archivo ZIP");
        if (auto flushed = file_->disk.finish(); !flushed) {
            return util::fail(flushed.error().text_with_code());
        }
        if (auto committed = file_->pending.commit(); !committed) {
            return util::fail(committed.error().text_with_code());
        }
        return {};
    }

private:
    // Pieces above this size are compressed without being copied.
    static constexpr std::size_t kLargestHandOff = 4u << 20;

    bool deflate(std::string_view bytes) {
        while (!bytes.empty()) {
            // minizip takes at most 4 GiB per call.
            const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
            if (zipWriteInFileInZip(zip_, bytes.data(), static_cast<unsigned>(piece)) != ZIP_OK) {
                return false;
            }
            bytes.remove_prefix(piece);
        }
        return true;
    }

    void deflate_loop() {
        std::string piece;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return has_waiting_ || stopping_; });
            if (!has_waiting_) return;
            piece.swap(waiting_);
            has_waiting_ = false;
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            const bool ok = deflate(piece);
            lock.lock();
            busy_ = false;
            if (!ok) failed_ = true;
            changed_.notify_all();
        }
    }

    // Waits until every piece handed over is compressed.
    util::Status wait_idle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (!has_waiting_ && !busy_) || failed_; });
        if (failed_) {
            lock.unlock();
            return fault("no se pudo escribir el archivo ZIP");
        }
        return {};
    }

    void stop_deflating() {
        if (!deflater_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        deflater_.join();
    }

    // The file layer's error when there was one, else the writer's own.
    util::Status fault(std::string_view writer_text) const {
        if (file_->error) return util::fail(file_->error->text_with_code());
        return util::fail(std::string(writer_text));
    }

    std::unique_ptr<ZipFile> file_;
    zipFile zip_ = nullptr;

    std::thread deflater_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string waiting_;       // the piece handed over, while has_waiting_
    bool has_waiting_ = false;  // until the thread takes the piece
    bool busy_ = false;         // while the thread compresses a piece
    bool failed_ = false;
    bool stopping_ = false;
};

}  // namespace

util::Result<std::unique_ptr<FinishingOutput>> open_sql_output(const std::string& path) {
    TRY_ASSIGN(platform::PendingReplace pending, open_pending(path));
    return std::make_unique<SqlOutput>(std::move(pending));
}

util::Result<std::unique_ptr<FinishingOutput>> open_zip_output(const std::string& path,
                                                               std::string_view entry_name) {
    TRY_ASSIGN(platform::PendingReplace pending, open_pending(path));
    auto output = std::make_unique<ZipOutput>(std::move(pending));
    TRY_STATUS(output->open(entry_name));
    return output;
}

}  // namespace sql_export::detail
