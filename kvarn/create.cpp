/*
 * Builds an archive from one file, link or tree. cmd_create walks the source into a list, then a
 * Producer reads the entries in that order and passes a Writer a stream of items: a begin, chunks
 * and an end for each stored entry. Compression is submitted to a pool, and chunk items carry
 * futures, so the queue keeps the output order however the jobs finish. Small files are gathered
 * into runs that compress together. Everything goes to a temporary file, renamed over the archive
 * name only when complete.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "kvarn/codec.h"
#include "kvarn/commands.h"
#include "kvarn/ecc_stream.h"
#include "kvarn/format.h"
#include "kvarn/index.h"
#include "kvarn/recovery.h"
#include "kvarn/out_file.h"
#include "kvarn/run_directory.h"
#include "kvarn/temp_files.h"
#include "kvarn/work_pool.h"
#include "manifest/sha256.h"

namespace kvarn {

namespace {

// One entry as the walk saw it. st is a snapshot: open_source examines the file again before it is
// read.
struct Source {
    std::string arc_path;
    std::string fs_path;
    struct stat st;
};

// Identifies the temporary archive by device and inode, so that archiving the folder it is written
// to does not take it in.
struct Skip {
    dev_t dev;
    ino_t ino;
};

// The name the source gets in the archive: "a/b/" gives "b", while "." takes the last part of its
// real path. "/" has no last part and gives an empty name; walk then stores the children without a
// folder above them.
std::string top_name(const std::string& src) {
    std::string s = src;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        char* real = realpath(src.c_str(), nullptr);
        if (real) {
            std::string r = real;
            free(real);
            size_t k = r.rfind('/');
            base = k == std::string::npos ? r : r.substr(k + 1);
        }
    }
    // A name still "." or ".." here means that realpath failed; it must not be stored as a path.
    return base == "." || base == ".." ? std::string() : base;
}

// Lists a directory before its contents, so a reader meets a folder before what goes into it.
// Returns true for what it skips; false ends the whole walk.
bool walk(const std::string& fs, const std::string& arc, const Skip& skip, std::vector<Source>& out, std::string& err) {
    Source s;
    if (lstat(fs.c_str(), &s.st) != 0) {
        err = fs + ": " + strerror(errno);
        return false;
    }
    if (s.st.st_dev == skip.dev && s.st.st_ino == skip.ino) return true;
    if (!S_ISREG(s.st.st_mode) && !S_ISDIR(s.st.st_mode) && !S_ISLNK(s.st.st_mode)) {
        fprintf(stderr, "kvarn: skipping %s (not a file, directory or link)\n", fs.c_str());
        return true;
    }
    if (arc.size() > 65535) {
        err = fs + ": path too long for the archive";
        return false;
    }
    s.fs_path = fs;
    s.arc_path = arc;
    bool dir = S_ISDIR(s.st.st_mode);
    if (!arc.empty()) out.push_back(s);
    if (!dir) return true;
    DIR* d = opendir(fs.c_str());
    if (!d) {
        err = fs + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    // The names are collected and the directory closed before descending, so a deep tree does not
    // hold one descriptor per level. Sorting makes the order independent of the file system's.
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    // Avoids "//name" for children of the root.
    std::string base = fs == "/" ? "/" : fs + "/";
    for (const auto& n : names)
        if (!walk(base + n, arc.empty() ? n : arc + "/" + n, skip, out, err)) return false;
    return true;
}

using Records = std::vector<std::vector<uint8_t>>;

// Fills in what the walk already knows. Sizes and digest are left to whoever has read the data.
// The mode keeps only permission, set-id and sticky bits, as the file type has its own field.
EntryHeader header_for(const Source& s, const CreateOptions& opt) {
    EntryHeader h;
    h.path = s.arc_path;
    h.level = uint8_t(opt.level);
    h.type = S_ISDIR(s.st.st_mode) ? kTypeDir : S_ISLNK(s.st.st_mode) ? kTypeLink : kTypeFile;
    h.flags = uint8_t((h.type != kTypeFile ? kFlagNotFile : 0) | (opt.ecc > 0 ? kFlagBch : 0));
    h.ecc = uint8_t(opt.ecc);
    h.mode = uint32_t(s.st.st_mode & 07777);
    h.mtime_sec = int64_t(s.st.st_mtim.tv_sec);
    h.mtime_nsec = uint32_t(s.st.st_mtim.tv_nsec);
    return h;
}

// A run entry's expanded bytes are compressed as one member, cut (a sync
// flush) every so many bytes: damage beyond repair then also costs what
// came out of its part before it, at most this much.
constexpr size_t kRunPart = size_t(64) << 10;
// A run's directory stays far below what one part of it holds in memory.
constexpr size_t kRunEntries = 65536;

// One piece of output, written in order by the writing thread.
struct Item {
    // An entry's items come as kBegin, then its chunks, then kEnd; an entry without bytes has no
    // kChunk between.
    enum Kind { kBegin, kChunk, kEnd } kind;
    size_t entry = 0;
    std::future<std::vector<uint8_t>> chunk;  // empty when compression failed
    uint8_t digest[32] = {};
    // On kEnd this is the entry's expanded length. In a run shared by several entries the first
    // chunk carries the length of the whole run and the others 0.
    uint64_t original = 0;  // for a chunk: its raw length
    // A chunk of a file in a run: part `part` of the run's records (none when
    // compression failed).
    std::shared_future<Records> run = {};
    size_t part = 0;
    static constexpr size_t kAllParts = SIZE_MAX;  // a run entry: every record is its own
    std::shared_ptr<const EntryHeader> head = {};   // a run entry's header, sizes aside
};

// Takes items strictly in queue order and has one entry open at a time: kBegin sets start_, head_
// and ecc_, which the chunks and kEnd rely on. finish may come only after the last kEnd. The file,
// the source list and the options are held by reference and must outlive it.
class Writer {
public:
    Writer(OutFile& out, const std::vector<Source>& src, const CreateOptions& opt) : out_(out), src_(src), opt_(opt) {}

    bool take(Item& it, std::string& err) {
        if (it.kind == Item::kBegin) {
            start_ = out_.position();
            head_ = it.head ? *it.head : header_for(src_[it.entry], opt_);
            uint8_t raw[kEntryHeaderSize];
            encode_entry_header(head_, raw);
            // Each entry gets its own EccWriter, whose totals go into the header at kEnd.
            ecc_ = std::make_unique<EccWriter>(out_, opt_.ecc);
            // The header's parity goes in once the header is final.
            std::vector<uint8_t> room(header_parity_size(head_.path.size(), opt_.ecc), 0);
            return write(raw, sizeof raw, err) && write(head_.path.data(), head_.path.size(), err) &&
                   write(room.data(), room.size(), err);
        }
        if (it.kind == Item::kChunk && it.run.valid()) {
            // Waits for the job. The entries of a run share one result through the shared_future,
            // and the reference stays good because the item holds its share while it is written.
            const Records& parts = it.run.get();
            if (parts.empty()) {
                err = src_[it.entry].fs_path + ": compression failed";
                return false;
            }
            const size_t first = it.part == Item::kAllParts ? 0 : it.part;
            const size_t last = it.part == Item::kAllParts ? parts.size() : it.part + 1;
            for (size_t k = first; k < last; k++)
                if (!ecc_->write(parts[k].data(), parts[k].size())) return io_error(err);
            return true;
        }
        if (it.kind == Item::kChunk) {
            std::vector<uint8_t> bytes = it.chunk.get();
            // A successful record holds at least its chunk header, even for stored data, so an
            // empty vector can stand for failure.
            if (bytes.empty()) {
                err = src_[it.entry].fs_path + ": compression failed";
                return false;
            }
            if (!ecc_->write(bytes.data(), bytes.size())) return io_error(err);
            return true;
        }
        // Has to precede blob() and stored(), which are read as the final totals.
        if (!ecc_->finish()) return io_error(err);
        head_.original = it.original;
        head_.blob = ecc_->blob();
        head_.stored = header_parity_size(head_.path.size(), opt_.ecc) + ecc_->stored();
        std::memcpy(head_.digest, it.digest, kDigestBytes);
        uint8_t raw[kEntryHeaderSize];
        encode_entry_header(head_, raw);
        // Rebuilds the header, path and parity written at kBegin, now with the final values. The
        // result must be exactly as long as the space left there, or the patch would run into the
        // entry's data or leave old bytes standing.
        std::vector<uint8_t> front(sizeof raw + head_.path.size());
        std::memcpy(front.data(), raw, sizeof raw);
        std::memcpy(front.data() + sizeof raw, head_.path.data(), head_.path.size());
        std::vector<uint8_t> parity;
        protect(front, opt_.ecc, parity);
        front.insert(front.end(), parity.begin(), parity.end());
        entries_++;
        // The index keeps each entry's start and the checksum of its final header, so this has to
        // follow the last change to raw.
        index_.at.push_back(start_);
        index_.check.push_back(header_crc(raw));
        if (!out_.patch(start_, front.data(), front.size())) return io_error(err);
        return true;
    }
    // The end record and the index after it.
    bool finish(std::string& err) {
        uint8_t end[kEntryHeaderSize];
        encode_end_record(entries_, end);
        // Taken before the write, so it is the offset of the end record itself and not of what
        // follows.
        index_.end_at = out_.position();
        if (!write(end, sizeof end, err)) return false;
        // The erasure parity covers everything up to here, read back once written.
        std::vector<uint8_t> area;
        // build_recovery reads through the descriptor, so bytes still held in the OutFile buffer
        // would be missing from the parity.
        if (opt_.ecc > 0 && !out_.flush()) return io_error(err);
        if (opt_.ecc > 0 && !build_recovery(out_.fd(), out_.position(), recovery_shape(opt_.ecc), area, err)) return false;
        // The index is told where it will itself begin: after the recovery area, which is not
        // written yet. Hence the sum, and the order of the two writes below.
        std::vector<uint8_t> index = encode_index(index_, out_.position() + area.size(), opt_.ecc);
        return write(area.data(), area.size(), err) && write(index.data(), index.size(), err);
    }

private:
    bool write(const void* p, size_t n, std::string& err) { return out_.write(p, n) || io_error(err); }
    // Always returns false, so a failing caller can set the message and return in one expression.
    bool io_error(std::string& err) {
        err = "write failed: " + out_.error();
        return false;
    }
    OutFile& out_;
    const std::vector<Source>& src_;
    const CreateOptions& opt_;
    EntryHeader head_;
    std::unique_ptr<EccWriter> ecc_;
    uint64_t start_ = 0, entries_ = 0;
    Index index_;
};

// An explicit thread count is taken as given. Otherwise the smallest of processor count, memory
// share and 64 applies. At level 0 an encoder and its buffers come to under 3 MiB, so per rises to
// its floor of 16 MiB, memory would allow 256 threads, and the processors or the cap of 64 decide.
unsigned pick_threads(const CreateOptions& opt) {
    if (opt.threads) return opt.threads;
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // An lzlib encoder needs about eleven times its dictionary, and its
    // input and output are held too; stay near 4 GiB.
    size_t per = std::max<size_t>(dictionary_size(opt.level) * 11 + 2 * chunk_size(opt.level), size_t(16) << 20);
    unsigned by_memory = unsigned(std::max<size_t>(1, (size_t(4) << 30) / per));
    return std::min({hw, by_memory, 64u});
}

// Repeats partial and interrupted reads. True with got below want means the end of the file; false
// means an error, with errno set.
bool read_full(int fd, uint8_t* buf, size_t want, size_t& got) {
    got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    return true;
}

// Opens a regular file of the walk for reading; -1 with err set.
int open_source(const Source& s, struct stat& now, std::string& err) {
    // O_NOFOLLOW makes the open fail when the file has been replaced by a link since the walk. The
    // type is checked on the open descriptor, so it holds for the very file that will be read.
    int fd = open(s.fs_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &now) == 0 && S_ISREG(now.st_mode)) return fd;
    err = s.fs_path + ": " + (fd < 0 ? strerror(errno) : "changed while being archived");
    if (fd >= 0) close(fd);
    return -1;
}

// Reads the sources in order, groups the small ones and keeps the queue between reading and
// writing. An item goes straight to queue_ while no run is open; otherwise it waits in deferred_
// until the run has been submitted. Draining the queue calls the Writer on this same thread, so
// output needs no locking.
class Producer {
public:
    Producer(const std::vector<Source>& src, const CreateOptions& opt, Writer& w)
        : src_(src), opt_(opt), writer_(w), threads_(pick_threads(opt)), pool_(threads_) {}

    bool run(std::string& err) {
        for (size_t i = 0; i < src_.size(); i++) {
            const struct stat& st = src_[i].st;
            bool small = S_ISREG(st.st_mode) && uint64_t(st.st_size) <= run_file_limit(opt_.level);
            // Folders and links become members whatever small says. Taken stays false only for a
            // regular file that is too large or has grown; it goes on below, where small being
            // false closes the open run first.
            if (opt_.version >= 6 && (small || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
                bool taken = false;
                if (!add_member(i, taken, small, err)) return false;
                if (taken) continue;
            } else if (small && st.st_size > 0) {
                bool taken = false;
                if (!add_to_run(i, taken, small, err)) return false;
                if (taken) continue;
            }
            // A large file waits for no run: its chunks are compressed as they are read.
            if (S_ISREG(st.st_mode) && !small && !close_run(err)) return false;
            if (!emit(Item{Item::kBegin, i, {}, {}, 0}, err)) return false;
            Item end{Item::kEnd, i, {}, {}, 0};
            if (!feed(i, end, err)) return false;
            if (!emit(std::move(end), err)) return false;
        }
        // Closing the run moves the waiting items into the queue, so it must come before the final
        // draining.
        if (!close_run(err)) return false;
        while (!queue_.empty())
            if (!drain_one(err)) return false;
        return true;
    }

private:
    // Reads a small file whole into the open run (compressed files too: a
    // run finds the copies among them). small turns false for one that has
    // grown past what a run takes; it is then archived on its own.
    bool add_to_run(size_t i, bool& taken, bool& small, std::string& err) {
        const Source& s = src_[i];
        std::vector<uint8_t> data;
        if (!read_small(s, data, small, err)) return false;
        // Left untaken: a file that has grown, or one that held bytes at the walk and is empty
        // now. The latter becomes an entry of its own without chunks.
        if (!small || data.empty()) return true;
        const size_t got = data.size();
        taken = true;
        Item end{Item::kEnd, i, {}, {}, got};
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, data.data(), got);
        sha256_final(&sha, end.digest);
        run_open_ = true;
        // Remembers where this file's chunk item will stand, right behind its kBegin: with nothing
        // deferred yet, begin, chunk and end take places 0, 1 and 2, and 1 is noted. close_run
        // uses these places to hand out the result.
        run_parts_.push_back(deferred_.size() + 1);
        deferred_.push_back(Item{Item::kBegin, i, {}, {}, 0});
        deferred_.push_back(Item{Item::kChunk, i, {}, {}, 0});
        deferred_.push_back(std::move(end));
        run_bytes_ += got;
        run_data_.push_back(std::move(data));
        // The limit is tested after adding, so a run can exceed it by part of its last file.
        return run_bytes_ < run_limit(opt_.level) || close_run(err);
    }

    // A small file whole; small turns false for one that has grown past what
    // a run takes (it is then archived on its own).
    bool read_small(const Source& s, std::vector<uint8_t>& data, bool& small, std::string& err) {
        struct stat now;
        int fd = open_source(s, now, err);
        if (fd < 0) return false;
        const size_t limit = run_file_limit(opt_.level);
        // Room for what the file held at the walk and one byte more, to see it grow.
        data.resize(std::min<size_t>(limit, size_t(now.st_size)) + 1);
        size_t got = 0, more = 0;
        bool read = read_full(fd, data.data(), data.size(), got);
        // A full buffer means that the file is longer than expected. At level 6 the limit is 2
        // MiB: a file of 1000 bytes gets a buffer of 1001, and if all 1001 are filled, the buffer
        // grows to the limit plus one byte and reading goes on. Filling that too shows a file too
        // large for a run.
        if (read && got == data.size() && got <= limit) {
            data.resize(limit + 1);
            read = read_full(fd, data.data() + got, data.size() - got, more);
            got += more;
        }
        // The message is made before close, which could change errno.
        if (!read) err = s.fs_path + ": " + strerror(errno);
        close(fd);
        if (!read) return false;
        small = got <= limit;
        data.resize(got);
        return true;
    }

    // Version 6: a small file, folder or link joins the open run entry.
    bool add_member(size_t i, bool& taken, bool& small, std::string& err) {
        const Source& s = src_[i];
        EntryHeader m = header_for(s, opt_);
        std::vector<uint8_t> data;
        if (S_ISLNK(s.st.st_mode) && !read_link(s, data, err)) return false;
        if (S_ISREG(s.st.st_mode) && !read_small(s, data, small, err)) return false;
        if (S_ISREG(s.st.st_mode) && !small) return true;
        taken = true;
        // The size comes from the bytes just read, not from the walk, so it matches what is in the
        // run even when the file has changed. For a link these bytes are its target; a folder has
        // none.
        m.original = data.size();
        if (!data.empty()) {
            uint8_t digest[32];
            sha256_ctx sha;
            sha256_init(&sha);
            sha256_update(&sha, data.data(), data.size());
            sha256_final(&sha, digest);
            std::memcpy(m.digest, digest, kDigestBytes);
        }
        // The first member's source stands for the whole run: its header is the starting point for
        // the run's, and a failure is reported under its path.
        if (!run_open_) first_member_ = i;
        run_open_ = true;
        run_files_ += m.type == kTypeFile;
        members_.push_back(std::move(m));
        run_bytes_ += data.size();
        run_data_.push_back(std::move(data));
        // Folders and empty files add nothing to run_bytes_, so only the count of members bounds a
        // run made of them.
        return (run_bytes_ < run_limit(opt_.level) && members_.size() < kRunEntries) || close_run(err);
    }

    // The open run entry: its directory and its entries' bytes, compressed as one job.
    bool close_members(std::string& err) {
        // Starts from an ordinary header for level and ecc, then reuses other fields: mode holds
        // the number of members, mtime_sec the number of regular files among them and mtime_nsec
        // the length of the directory in bytes.
        auto head = std::make_shared<EntryHeader>(header_for(src_[first_member_], opt_));
        head->type = kTypeRun;
        head->flags = uint8_t(kFlagNotFile | (opt_.ecc > 0 ? kFlagBch : 0));
        head->mode = uint32_t(members_.size());
        head->mtime_sec = int64_t(run_files_);
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        encode_run_directory(members_, *bytes);
        // Must be taken while bytes holds the directory alone, before the members' data is
        // appended.
        head->mtime_nsec = uint32_t(bytes->size());
        bytes->reserve(bytes->size() + run_bytes_);
        for (const auto& d : run_data_) bytes->insert(bytes->end(), d.begin(), d.end());
        // The length counts the members' bytes without the directory, whereas the digest covers
        // both.
        Item end{Item::kEnd, first_member_, {}, {}, run_bytes_};
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, bytes->data(), bytes->size());
        sha256_final(&sha, end.digest);
        const int level = opt_.level;
        // The job owns its input through the shared pointer and touches nothing of the Producer,
        // so the members can be cleared while it runs. An empty result reports failure; the text
        // of the message is not passed on.
        std::function<Records()> job = [bytes, level] {
            std::vector<Span> spans;
            // Cuts the bytes into parts of 64 KiB with the rest in the last: 150 KiB gives 64, 64
            // and 22. The cuts ignore where members begin.
            for (size_t at = 0; at < bytes->size(); at += kRunPart)
                spans.push_back(Span{bytes->data() + at, std::min(kRunPart, bytes->size() - at)});
            Records out;
            std::string e;
            if (!compress_run(spans, level, out, e)) out.clear();
            return out;
        };
        Item begin{Item::kBegin, first_member_, {}, {}, 0};
        begin.head = head;
        // Here the chunk's length includes the directory, because it measures the memory that the
        // queue holds.
        Item chunk{Item::kChunk, first_member_, {}, {}, bytes->size()};
        chunk.run = pool_.submit(std::move(job), bytes->size()).share();
        chunk.part = Item::kAllParts;
        run_open_ = false;
        run_data_.clear();
        members_.clear();
        run_bytes_ = 0;
        run_files_ = 0;
        // The items can go past emit: in version 6 nothing waits in deferred_, because an entry
        // that does not join a run closes it first.
        return push(std::move(begin), err) && push(std::move(chunk), err) && push(std::move(end), err);
    }

    bool read_link(const Source& s, std::vector<uint8_t>& data, std::string& err) {
        std::vector<char> target(size_t(PATH_MAX) + 1);
        // readlink adds no terminating null and cuts a long target without an error. The buffer
        // has one byte more than PATH_MAX, and a completely filled one is refused as possibly cut.
        ssize_t n = readlink(s.fs_path.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            err = s.fs_path + ": cannot read link";
            return false;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(target.data());
        data.assign(p, p + n);
        return true;
    }

    // Submits the open run as one job and lets everything that waited for it go on.
    bool close_run(std::string& err) {
        if (run_open_ && opt_.version >= 6) return close_members(err);
        if (run_open_) {
            // Moving the data out leaves the job as its sole owner, so it is freed once the job is
            // gone.
            auto files = std::make_shared<Records>(std::move(run_data_));
            const int level = opt_.level;
            std::function<Records()> job = [files, level] {
                std::vector<Span> spans;
                for (const auto& f : *files) spans.push_back(Span{f.data(), f.size()});
                Records out;
                std::string e;
                if (!compress_run(spans, level, out, e)) out.clear();
                return out;
            };
            std::shared_future<Records> done = pool_.submit(std::move(job), run_bytes_).share();
            // The k-th file of the run is the k-th record, because run_parts_ and run_data_ grow
            // together in add_to_run. Only the first part carries a length, so that push and
            // drain_one count the run once.
            for (size_t k = 0; k < run_parts_.size(); k++) {
                Item& it = deferred_[run_parts_[k]];
                it.run = done;
                it.part = k;
                it.original = k == 0 ? run_bytes_ : 0;
            }
            run_open_ = false;
            run_data_.clear();
            run_parts_.clear();
            run_bytes_ = 0;
        }
        // With run_open_ already false, the waiting items now enter the queue in their original
        // order, the run's own and those that came behind it. With no run open there are none, and
        // the call has no effect.
        std::deque<Item> waiting;
        waiting.swap(deferred_);
        for (Item& it : waiting)
            if (!push(std::move(it), err)) return false;
        return true;
    }

    // While a run is open, what follows it waits behind it, in order.
    bool emit(Item it, std::string& err) {
        if (!run_open_) return push(std::move(it), err);
        deferred_.push_back(std::move(it));
        return true;
    }

    // Passes on an entry's data as chunks and fills in the digest and length of its end item,
    // which the caller emits afterwards. A folder gets no chunks, and its digest is that of no
    // bytes.
    bool feed(size_t i, Item& end, std::string& err) {
        const Source& s = src_[i];
        sha256_ctx sha;
        sha256_init(&sha);
        if (S_ISLNK(s.st.st_mode)) {
            std::vector<uint8_t> data;
            if (!read_link(s, data, err)) return false;
            sha256_update(&sha, data.data(), data.size());
            end.original = data.size();
            if (!data.empty() && !submit(i, std::move(data), 0, err)) return false;
        } else if (S_ISREG(s.st.st_mode)) {
            struct stat now;
            int fd = open_source(s, now, err);
            if (fd < 0) return false;
            const size_t csize = chunk_size(opt_.level);
            const uint64_t expected = uint64_t(now.st_size);
            uint64_t done = 0;
            int level = opt_.level;
            for (;;) {
                // Sized by what the file should still hold, so small files do
                // not each take a whole chunk's memory; a file that grew is read on.
                size_t cap = expected > done ? size_t(std::min<uint64_t>(csize, expected - done)) : size_t(65536);
                std::vector<uint8_t> buf(std::min(cap, csize));
                size_t got = 0;
                if (!read_full(fd, buf.data(), buf.size(), got)) {
                    err = s.fs_path + ": " + strerror(errno);
                    close(fd);
                    return false;
                }
                // Reached when the file ended exactly where expected. With chunks of 1 MiB a file
                // of 2.5 MiB is read as 1, 1 and 0.5 MiB, and a further read with a 64 KiB buffer
                // then finds the end.
                if (got == 0) break;
                const bool short_read = got < buf.size();
                buf.resize(got);
                sha256_update(&sha, buf.data(), got);
                end.original += got;
                done += got;
                // Only the first chunk can satisfy done == got, so a file is judged by its
                // beginning, and the choice holds for all its later chunks.
                if (done == got && looks_compressed(buf.data(), got)) level = kStore;
                if (!submit(i, std::move(buf), level, err)) {
                    close(fd);
                    return false;
                }
                if (short_read) break;
            }
            close(fd);
        }
        sha256_final(&sha, end.digest);
        return true;
    }

    // Hands one chunk to the pool and queues its future. The weight is taken before the job is
    // submitted, and an empty result tells the Writer that compression failed.
    bool submit(size_t i, std::vector<uint8_t> raw, int level, std::string& err) {
        auto data = std::make_shared<std::vector<uint8_t>>(std::move(raw));
        const uint64_t weight = data->size();
        std::function<std::vector<uint8_t>()> job = [data, level] {
            std::vector<uint8_t> out;
            std::string e;
            if (!compress_chunk(data->data(), data->size(), level, out, e)) out.clear();
            return out;
        };
        Item it{Item::kChunk, i, pool_.submit(std::move(job), weight), {}, data->size()};
        return emit(std::move(it), err);
    }

    // Only chunks count against the bound, so one slow chunk at the head does
    // not stop the small files behind it from being compressed meanwhile.
    // A run counts once, through its first part (the others carry no bytes).
    bool push(Item it, std::string& err) {
        if (it.kind == Item::kChunk && it.original) {
            chunks_++;
            bytes_ += size_t(it.original);
        }
        queue_.push_back(std::move(it));
        const size_t max_bytes = size_t(threads_) * 2 * std::max(chunk_size(opt_.level), run_limit(opt_.level));
        // This bounds memory: when compression falls behind, reading stops here until the oldest
        // items are written. The loop ends because each counted chunk is in queue_ and taking it
        // out lowers both counters, so even one chunk above the limit only has to be written
        // itself.
        while (chunks_ > size_t(threads_) * 64 || bytes_ > max_bytes)
            if (!drain_one(err)) return false;
        return true;
    }

    // The queue must not be empty. Taking the front item waits for its job if that has not
    // finished, even when later ones have.
    bool drain_one(std::string& err) {
        Item it = std::move(queue_.front());
        queue_.pop_front();
        if (it.kind == Item::kChunk && it.original) {
            chunks_--;
            bytes_ -= size_t(it.original);
        }
        return writer_.take(it, err);
    }

    const std::vector<Source>& src_;
    const CreateOptions& opt_;
    Writer& writer_;
    // Has to stand before pool_, which is constructed from it.
    unsigned threads_;
    WorkPool pool_;
    std::deque<Item> queue_;
    // Number and raw bytes of the chunks in queue_. Those still in deferred_ are counted when they
    // are pushed.
    size_t chunks_ = 0, bytes_ = 0;
    // The open run: its files' bytes, and where its chunk items wait in deferred_.
    bool run_open_ = false;
    Records run_data_;
    std::vector<size_t> run_parts_;
    uint64_t run_bytes_ = 0;
    std::deque<Item> deferred_;
    // Version 6: the open run entry's entries (their bytes in run_data_).
    std::vector<EntryHeader> members_;
    size_t first_member_ = 0;
    uint64_t run_files_ = 0;
};

}  // namespace

int cmd_create(const std::string& src, const std::string& archive, const CreateOptions& opt) {
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) {
        fprintf(stderr, "kvarn: %s: %s\n", src.c_str(), strerror(errno));
        return 1;
    }
    // Below the top a FIFO or device is skipped; as the source itself it would leave an empty archive.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        fprintf(stderr, "kvarn: %s: not a file, directory or link\n", src.c_str());
        return 1;
    }
    // An early refusal that saves the work. The archive can still appear later, so the final move
    // is given the same overwrite choice.
    if (!opt.overwrite && lstat(archive.c_str(), &st) == 0) {
        fprintf(stderr, "kvarn: %s exists (use -y to replace it)\n", archive.c_str());
        return 1;
    }
    // The temporary lies beside the archive, so the final move stays within one file system.
    std::string tmp = archive + ".XXXXXX";
    int fd = make_tracked_temp(tmp);
    if (fd < 0) {
        fprintf(stderr, "kvarn: cannot create %s: %s\n", archive.c_str(), strerror(errno));
        return 1;
    }
    // The mask can only be read by setting it, so it is put back at once. It holds for the whole
    // process, hence this comes before any pool exists. The archive then gets the mode of an
    // ordinary new file, 0644 under a mask of 022.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    struct stat self;
    fstat(fd, &self);

    std::string err;
    std::vector<Source> sources;
    bool ok = walk(src, top_name(src), Skip{self.st_dev, self.st_ino}, sources, err);
    // A folder without a name can still store its children, but a single file would leave an
    // archive with nothing in it.
    if (ok && sources.empty() && S_ISREG(st.st_mode)) {
        err = src + ": has no name to store";
        ok = false;
    }
    OutFile out(fd);
    uint8_t head[kFileHeaderSize];
    encode_file_header(opt.ecc, head, opt.version >= 6 ? kVersion : kVersionBefore);
    ok = ok && out.write(head, sizeof head);
    Writer writer(out, sources, opt);
    if (ok) {
        // The inner scope ends the Producer and its pool before the closing records are written.
        Producer producer(sources, opt, writer);
        ok = producer.run(err);
    }
    if (ok) {
        // The data is forced to disk before the rename, so a crash cannot leave the archive's name
        // on a file whose contents were never written.
        ok = writer.finish(err) && out.flush() && fsync(fd) == 0;
        if (!ok && err.empty()) err = "write failed: " + (out.error().empty() ? std::string(strerror(errno)) : out.error());
    }
    // The descriptor is closed even after a failure. A late write error can first show here, so it
    // prevents the move.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = std::string("write failed: ") + strerror(errno);
    }
    if (ok && move_into_place(AT_FDCWD, tmp.c_str(), AT_FDCWD, archive.c_str(), opt.overwrite) != 0) {
        ok = false;
        err = errno == EEXIST ? archive + " appeared meanwhile (use -y to replace it)"
                              : "cannot replace " + archive + ": " + strerror(errno);
    }
    if (!ok && err.rfind("write failed: ", 0) == 0) err = archive + ": " + err;  // say which file
    // After any failure the temporary goes and an existing archive stays as it was; after success
    // the name has already been moved.
    if (!ok) unlink(tmp.c_str());
    forget_temp();
    if (!ok) {
        fprintf(stderr, "kvarn: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

}  // namespace kvarn
