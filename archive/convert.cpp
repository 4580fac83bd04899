/*
 * Converts between .kvarn and tar, zip or gzip files by unpacking the input into a staging folder
 * and packing that folder into the output. cmd_convert settles which side is .kvarn and finds the
 * archiver before it makes the temporary folder. The outside tools then run one after another
 * through step, and the first non-zero status ends the work. Paths that have run a tool leave
 * through finish, which cleans up and reports. The PassInterrupts object has to outlive finish,
 * because its destructor raises the held signal again.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace kvarnwrap {

namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, so the bytes of a UTF-8 name stay as they are. The result serves for
// comparing suffixes; the tools get the name as the user wrote it.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A user's path beginning with "-" must not read as a tool's option.
std::string operand(const std::string& p) { return !p.empty() && p[0] == '-' ? "./" + p : p; }

// unzip reads its archive name as a pattern; a character in brackets stands for itself.
std::string literal_for_unzip(const std::string& p) {
    std::string q;
    // "a[1].zip" becomes "a[[]1].zip". A "]" outside brackets already stands for itself and needs
    // no wrapping.
    for (char c : p) {
        if (c == '[' || c == '*' || c == '?') {
            q += '[';
            q += c;
            q += ']';
        } else {
            q += c;
        }
    }
    return q;
}

// One tool of the conversion. One that fails or dies is named, unless a
// signal to this process ended it: the process then ends by that signal.
int step(const std::vector<std::string>& args, const sys::RunOptions& opt) {
    const int rc = sys::run(args, opt);
    // Read at once, since the next run() resets it. When no child ran there is no tool to name,
    // and the status goes back without a message from here.
    const sys::ChildEnd end = sys::last_child();
    if (rc == 0 || !end.ran || sys::PassInterrupts::signal()) return rc;
    const std::string tool = base_name(args[0]);
    if (end.signal)
        fprintf(stderr, "kvarn-wrap: %s died by signal %d\n", tool.c_str(), end.signal);
    else
        fprintf(stderr, "kvarn-wrap: %s failed (status %d): nothing converted\n", tool.c_str(), rc);
    return rc;
}

// Guards names left after a suffix is cut off: "..gz" leaves "." and ".gz" leaves nothing, and
// neither can name a file inside a folder.
bool usable_name(const std::string& n) { return !n.empty() && n != "." && n != ".."; }

enum class Format { kNone, kTar, kTarGz, kZip, kGz };

// Expects a name already in lower case. The double suffix is tested first, because "a.tar.gz" also
// ends in ".gz" and would otherwise count as a single compressed file.
Format format_of(const std::string& lower_name) {
    if (ends_with(lower_name, ".tar.gz") || ends_with(lower_name, ".tgz")) return Format::kTarGz;
    if (ends_with(lower_name, ".tar")) return Format::kTar;
    if (ends_with(lower_name, ".zip")) return Format::kZip;
    if (ends_with(lower_name, ".gz")) return Format::kGz;
    return Format::kNone;
}

// Bare names relative to dir, so the tool that gets them must work from that folder. Sorted
// because a directory is read in no fixed order, which would otherwise decide the order in the
// archive.
std::vector<std::string> top_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one regular file below dir when the tree holds nothing else but directories.
std::string single_file(const std::string& dir) {
    std::string found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // The link itself is looked at, not its target, so a symbolic link counts as something
        // other than a regular file and gives "". A second regular file does the same.
        fs::file_status st = it->symlink_status();
        if (fs::is_directory(st)) continue;
        if (!fs::is_regular_file(st) || !found.empty()) return "";
        found = it->path().string();
    }
    return ec ? "" : found;
}

// An archive holds files, directories and links; a FIFO or device the tool
// unpacked is named and taken out before the archiver would pass over it.
void leave_out_others(const std::string& stage, const std::string& in) {
    // Collected first and removed after the walk, so the iterator never steps through a folder
    // that is changing under it.
    std::vector<fs::path> others;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
        fs::file_status st = it->symlink_status();
        if (!fs::is_directory(st) && !fs::is_regular_file(st) && !fs::is_symlink(st)) others.push_back(it->path());
    }
    std::sort(others.begin(), others.end());
    for (const auto& p : others) {
        fprintf(stderr, "kvarn-wrap: left out %s of %s (not a file, directory or link)\n",
                p.lexically_relative(stage).string().c_str(), in.c_str());
        sys::remove_file(p.string());
    }
}

// Builds the archive inside tmp and moves it to out as the last step, so a failed pack leaves an
// existing output untouched. Returns 0, the failing tool's status, or 2 when the content does not
// suit the format.
int pack_into(Format f, const std::string& tmp, const std::string& stage, const std::string& in, const std::string& out) {
    // zip adds ".zip" to a name without it.
    const std::string part = tmp + (f == Format::kZip ? "/packed.zip" : "/packed");
    std::vector<std::string> names = top_names(stage);
    int rc;
    if (f == Format::kTar || f == Format::kTarGz) {
        // Without --force-local, tar reads a colon in the archive name as the end of a host name.
        std::vector<std::string> args = {"tar", "--force-local", f == Format::kTar ? "-cf" : "-czf", part, "-C", stage};
        if (names.empty()) {
            // tar refuses to create an archive when no names are given; an empty list file lets it
            // write an empty one.
            args.insert(args.end(), {"-T", "/dev/null"});
        } else {
            args.push_back("--");
            args.insert(args.end(), names.begin(), names.end());
        }
        rc = step(args, {});
    } else if (f == Format::kZip) {
        // With -y a symbolic link is stored as a link instead of the content it points to.
        std::vector<std::string> args = {"zip", "-q", "-r", "-y", part};
        for (const auto& n : names) args.push_back(operand(n));
        if (names.empty()) {
            fprintf(stderr, "kvarn-wrap: %s holds nothing to zip\n", in.c_str());
            return 2;
        }
        // The names are relative, so zip runs inside stage. part still resolves there because the
        // temporary folder has an absolute path.
        rc = step(args, {stage, ""});
    } else {
        std::string file = single_file(stage);
        if (file.empty()) {
            fprintf(stderr, "kvarn-wrap: %s holds more than one file; .gz takes a single file\n", in.c_str());
            return 2;
        }
        // gzip writes to its standard output, which run() sends to part. That file must not exist
        // yet, and in the fresh folder it does not.
        rc = step({"gzip", "-c", "--", file}, {"", part});
    }
    if (rc) return rc;
    // -T makes mv treat out as the target itself: if out is a folder, the move fails instead of
    // putting "packed" inside it.
    return step({"mv", "-f", "-T", "--", part, out}, {});
}

// After a signal the output is removed unless it is still the file that was there before.
int finish(int rc, const std::string& tmp, const std::string& in, const std::string& out,
           const sys::FileStamp& out_before) {
    rm_rf(tmp);
    // If no tool touched out before the signal, the stamps match and the user's earlier file
    // stays. A half-written new file differs from the absent stamp and goes.
    if (sys::PassInterrupts::signal() && !(sys::stamp_of(out) == out_before)) sys::remove_file(out);
    if (rc == 0) printf("converted %s -> %s (%lld bytes)\n", in.c_str(), out.c_str(), (long long)sys::file_size(out));
    return rc;
}

}  // namespace

int cmd_convert(const std::string& in, const std::string& out) {
    if (!sys::is_regular_file(in)) {
        fprintf(stderr, "kvarn-wrap: convert input %s is not a file\n", in.c_str());
        return 2;
    }
    const std::string lin = lower(in), lout = lower(out);
    const bool in_kvarn = ends_with(lin, ".kvarn"), out_kvarn = ends_with(lout, ".kvarn");
    // Equal flags mean both or neither: a.tar to b.zip is refused here, and so is a.kvarn to
    // b.kvarn.
    if (in_kvarn == out_kvarn) {
        fprintf(stderr, "kvarn-wrap: convert needs exactly one .kvarn side (got %s -> %s)\n", in.c_str(), out.c_str());
        return 2;
    }
    // "..kvarn" would name the temporary directory itself, "...kvarn" its parent.
    const std::string stem = out_kvarn ? base_name(out).substr(0, base_name(out).size() - 6) : "";
    // "x/site.kvarn" gives the stem "site", which becomes the top folder in the archive;
    // "x/.kvarn" leaves nothing to call it.
    if (out_kvarn && !usable_name(stem)) {
        fprintf(stderr, "kvarn-wrap: convert output %s needs a name before .kvarn\n", out.c_str());
        return 2;
    }
    const Format out_format = in_kvarn ? format_of(lout) : Format::kNone;
    if (in_kvarn && out_format == Format::kNone) {
        fprintf(stderr, "kvarn-wrap: unsupported convert output %s (.kvarn -> .tar/.tar.gz/.tgz/.zip/.gz)\n",
                out.c_str());
        return 2;
    }
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    sys::PassInterrupts pass;  // clean up, then end with the signal's status
    // Taken before any tool can write to out, so finish can tell the earlier file from a new one.
    const sys::FileStamp out_before = sys::stamp_of(out);
    // The name before the X's has to match the prefix that rm_rf accepts, or the folder would not
    // be removed.
    std::string tmp = sys::temp_base() + "/kvarn-convert-XXXXXX";
    if (!sys::make_temp_dir(tmp)) {
        perror("mkdtemp");
        return 2;
    }
    const std::string stage = tmp + "/stage";
    sys::make_dir(stage);

    if (in_kvarn) {
        int rc = step({bin, "-d", "-y", in, stage}, {});
        if (rc) return finish(rc, tmp, in, out, out_before);
        return finish(pack_into(out_format, tmp, stage, in, out), tmp, in, out, out_before);
    }

    int rc;
    const std::string src = operand(in);
    // Worked out before the format is known, so the name may be shorter than ".gz"; for "x" the
    // subtraction 1 - 3 would wrap round to a huge length.
    const std::string gz_name = base_name(in).substr(0, base_name(in).size() >= 3 ? base_name(in).size() - 3 : 0);
    Format f = format_of(lin);
    if (f == Format::kTarGz) {
        rc = step({"tar", "--force-local", "-xzf", src, "-C", stage}, {});
    } else if (f == Format::kTar) {
        rc = step({"tar", "--force-local", "-xf", src, "-C", stage}, {});
    } else if (f == Format::kZip) {
        // -o overwrites without asking, so entries with the same name cannot stop the run at a
        // prompt. The brackets go on after operand has added its "./".
        rc = step({"unzip", "-q", "-o", literal_for_unzip(src), "-d", stage}, {});
    } else if (f == Format::kGz && usable_name(gz_name)) {
        // gzip takes in unchanged because "--" already ends the options. "notes.txt.gz" unpacks to
        // stage/notes.txt.
        rc = step({"gzip", "-dc", "--", in}, {"", stage + "/" + gz_name});
    } else {
        fprintf(stderr, "kvarn-wrap: unsupported convert input %s (.tar/.tar.gz/.tgz/.zip/.gz -> .kvarn)\n",
                in.c_str());
        // No tool has run yet, so out cannot have changed and only the temporary folder needs
        // removing.
        rm_rf(tmp);
        return 2;
    }
    if (rc) return finish(rc, tmp, in, out, out_before);
    leave_out_others(stage, in);
    // In a folder of its own, so no stem can name the staging folder.
    const std::string top = tmp + "/out/" + stem;
    sys::make_dir(tmp + "/out");
    // top does not exist yet, so mv renames stage to the stem and the archive gets that name as
    // its top folder.
    if ((rc = step({"mv", stage, top}, {}))) return finish(rc, tmp, in, out, out_before);
    // Level 6 and ecc 4 are also what the create command uses when none are given.
    return finish(step({bin, "-c", "-6", "-e", "4", "-y", top, out}, {}), tmp, in, out, out_before);
}

}  // namespace kvarnwrap
