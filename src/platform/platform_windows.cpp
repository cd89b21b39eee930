// SPDX-License-Identifier: GPL-2.0-or-later
// The platform layer on Windows. Names arrive as UTF-8 and are opened by
// their UTF-16 form; a console gets UTF-16 text, anything else the bytes as
// they are, so that redirected output is the same on every system.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602 // FILE_ID_INFO; on Windows 7 its query fails and the older one answers
#endif
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform.hpp"
#include "temporary_names.hpp"

#include "console_keys.hpp"
#include "utf16.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

namespace {

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.handle); }

FileHandle file_of(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return {};
    return {reinterpret_cast<std::intptr_t>(handle)};
}

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool starts_with(const std::u16string& text, std::u16string_view prefix)
{
    return std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// A name as Windows opens it. One that reaches past the old limit of 260
// characters gets its full path behind the \\?\ prefix, which lifts the limit
// on every Windows; a short one is passed as it is, relative or not.
std::u16string wide_name(std::string_view name)
{
    std::u16string text = utf8_to_utf16(name);
    constexpr std::size_t short_enough = MAX_PATH - 12; // room for a directory's 8.3 entry
    if (text.size() < short_enough || starts_with(text, u"\\\\?\\") || starts_with(text, u"\\\\.\\"))
        return text;
    DWORD needed = GetFullPathNameW(wide(text), 0, nullptr, nullptr);
    if (needed == 0)
        return text;
    std::u16string full(needed, u'\0');
    DWORD length = GetFullPathNameW(wide(text), needed, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (length == 0 || length >= needed)
        return text;
    full.resize(length);
    if (starts_with(full, u"\\\\"))
        return u"\\\\?\\UNC\\" + full.substr(2);
    return u"\\\\?\\" + full;
}

bool is_console(HANDLE handle)
{
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Standard output or standard error. A console gets the text as UTF-16,
// which it shows whatever its code page; a file or a pipe gets the bytes.
struct StandardStream {
    DWORD which;
    // The start of a character that the last piece of text cut in two.
    std::string pending;

    explicit StandardStream(DWORD w) : which(w) {}

    void put(std::string_view text)
    {
        HANDLE out = GetStdHandle(which);
        if (!is_console(out)) {
            write_file(file_of(out), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            return;
        }
        std::string whole = pending;
        whole.append(text);
        std::size_t complete = utf8_complete_length(whole);
        pending = whole.substr(complete);
        std::u16string units = utf8_to_utf16(std::string_view(whole).substr(0, complete));
        // Old consoles take no more than about 64 KiB in one call.
        constexpr std::size_t piece = 8192;
        for (std::size_t at = 0; at < units.size();) {
            std::size_t count = std::min(piece, units.size() - at);
            // A surrogate pair stays together.
            if (count == piece && units[at + count - 1] >= 0xD800 && units[at + count - 1] <= 0xDBFF)
                --count;
            DWORD written = 0;
            if (!WriteConsoleW(out, units.data() + at, static_cast<DWORD>(count), &written, nullptr) ||
                written == 0)
                return;
            at += written;
        }
    }
};

StandardStream standard_output_sink(STD_OUTPUT_HANDLE);
StandardStream standard_error_sink(STD_ERROR_HANDLE);

// The console's input mode while a raw key is awaited, so that a Ctrl-Break,
// a closed window or a logoff, which end the process, can put it back first.
HANDLE raw_console = nullptr;
DWORD saved_input_mode = 0;
std::atomic<bool> console_is_raw{false};

BOOL WINAPI restore_console_mode(DWORD)
{
    if (console_is_raw.exchange(false))
        SetConsoleMode(raw_console, saved_input_mode);
    // The default handler ends the process, as it would have without us.
    return FALSE;
}

int read_one_byte(HANDLE input)
{
    unsigned char byte;
    DWORD got = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !ReadFile(input, &byte, 1, &got, nullptr) ||
        got != 1)
        return -1;
    return byte;
}

ConsoleInput console_input_of(const INPUT_RECORD& record)
{
    ConsoleInput input;
    input.is_key = record.EventType == KEY_EVENT;
    if (input.is_key) {
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        input.key_down = key.bKeyDown != 0;
        input.virtual_key = key.wVirtualKeyCode;
        input.character = static_cast<char16_t>(key.uChar.UnicodeChar);
        input.control_state = key.dwControlKeyState;
    }
    return input;
}

// Takes the records that follow the answer: the rest of the key and its
// release, and whatever else was typed in the same moment. The release may
// come a good while after the press (the key is held), so it is waited for;
// once it has come, a short quiet ends the wait.
void discard_rest_of_key(HANDLE input, const ConsoleInput& answer, bool released)
{
    constexpr DWORD quiet_ms = 30;
    constexpr ULONGLONG longest_hold_ms = 2000;
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD wait = released ? quiet_ms : 50;
        if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0) {
            if (released || GetTickCount64() - start > longest_hold_ms)
                break;
            continue;
        }
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!ReadConsoleInputW(input, records, 32, &got) || got == 0)
            break;
        for (DWORD i = 0; i < got; ++i)
            released = released || releases(answer, console_input_of(records[i]));
    }
    FlushConsoleInputBuffer(input);
}

int read_console_key(HANDLE input)
{
    for (;;) {
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!ReadConsoleInputW(input, records, 32, &got))
            return -1;
        ConsoleInput inputs[32];
        for (DWORD i = 0; i < got; ++i)
            inputs[i] = console_input_of(records[i]);
        KeyDecision decision = decide_key(std::span<const ConsoleInput>(inputs, got));
        if (decision.key < 0)
            continue;
        const ConsoleInput& answer = inputs[decision.used - 1];
        bool released = !answer.key_down;
        for (std::size_t i = decision.used; i < got; ++i)
            released = released || releases(answer, inputs[i]);
        discard_rest_of_key(input, answer, released);
        return decision.key;
    }
}

// The part of a name before its last component, with its separator: "C:" of
// "C:a.mid", "dir\" of "dir\a.mid", "./" when there is none.
std::string directory_of(const std::string& name, std::string& base)
{
    std::size_t cut = name.find_last_of("/\\");
    if (cut == std::string::npos && name.size() >= 2 && name[1] == ':')
        cut = 1;
    if (cut == std::string::npos) {
        base = name;
        return "./";
    }
    base = name.substr(cut + 1);
    return name.substr(0, cut + 1);
}

// Reads the file's identity: the volume and the file's index on it.
struct HandleIdentity {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint8_t id[16] = {};
};

HandleIdentity identity_of(HANDLE file)
{
    HandleIdentity identity;
    FILE_ID_INFO wide_id;
    // Since Windows 8, with the 128-bit index ReFS needs.
    if (GetFileInformationByHandleEx(file, FileIdInfo, &wide_id, sizeof wide_id)) {
        identity.known = true;
        identity.volume = wide_id.VolumeSerialNumber;
        std::memcpy(identity.id, &wide_id.FileId, sizeof identity.id);
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return identity;
    identity.known = true;
    identity.volume = info.dwVolumeSerialNumber;
    std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    std::memcpy(identity.id, &index, sizeof index);
    return identity;
}

bool same_file(HANDLE a, HANDLE b)
{
    HandleIdentity first = identity_of(a);
    HandleIdentity second = identity_of(b);
    return first.known && second.known && first.volume == second.volume &&
           std::memcmp(first.id, second.id, sizeof first.id) == 0;
}

bool means_absent(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv)
{
    // The wide command line holds every name as typed; argv has been through
    // the code page and lost what it cannot show.
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(utf16_to_utf8(reinterpret_cast<const char16_t*>(wide_args[i])));
    LocalFree(wide_args);
    return args;
}

std::string program_folder()
{
    std::u16string name(MAX_PATH, u'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(name.size());
        DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(name.data()), size);
        if (length == 0)
            return "";
        if (length < size) {
            name.resize(length);
            break;
        }
        // Cut short: a longer name, up to what Windows allows at all.
        if (name.size() >= 32768)
            return "";
        name.resize(name.size() * 2);
    }
    std::size_t cut = name.find_last_of(u"\\/");
    return cut == std::u16string::npos ? "" : utf16_to_utf8(std::u16string_view(name).substr(0, cut));
}

// A handle that a file opens is never taken for a standard stream (they are
// not numbered from zero), so a closed stream only drops what is written.
void claim_standard_streams() {}

// Windows has no limit on a file's size that ends a process.
void fail_writes_past_size_limit() {}

bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

void write_standard_output(std::string_view text) { standard_output_sink.put(text); }

void write_standard_error(std::string_view text) { standard_error_sink.put(text); }

FileHandle open_for_reading(const char* name)
{
    // Other programs may read, write, rename and delete the file meanwhile,
    // as on Linux.
    HANDLE file = CreateFileW(wide(wide_name(name)), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) == FILE_TYPE_DISK &&
        (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return {};
    }
    return file_of(file);
}

// Opening a file here never waits for a writer.
FileHandle open_without_waiting(const char* name) { return open_for_reading(name); }

namespace {

// CON, NUL, COM1 and the other names of devices, which name the device in
// every folder, whatever extension follows.
bool names_a_device(const std::string& name)
{
    std::size_t cut = name.find_last_of("/\\:");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
           base[3] <= '9';
}

} // namespace

Probe probe_destination(const char* name, FileHandle source)
{
    if (names_a_device(name))
        return Probe::NOT_A_FILE;
    std::u16string destination = wide_name(name);
    if (GetFileAttributesW(wide(destination)) == INVALID_FILE_ATTRIBUTES && means_absent(GetLastError()))
        return Probe::ABSENT;
    // Opening for no access at all needs no right to read the file.
    HANDLE file = CreateFileW(wide(destination), 0, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Probe::EXISTS;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return Probe::NOT_A_FILE;
    }
    bool same = is_open(source) && same_file(file, handle_of(source));
    CloseHandle(file);
    return same ? Probe::SAME_AS_SOURCE : Probe::EXISTS;
}

NodeKind node_kind(const char* name)
{
    if (names_a_device(name))
        return NodeKind::OTHER;
    DWORD attributes = GetFileAttributesW(wide(wide_name(name)));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return means_absent(GetLastError()) ? NodeKind::ABSENT : NodeKind::FILE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return NodeKind::FOLDER;
    return attributes & FILE_ATTRIBUTE_DEVICE ? NodeKind::OTHER : NodeKind::FILE;
}

FileHandle open_regular_for_reading(const char* name)
{
    if (names_a_device(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    FileHandle file = open_for_reading(name);
    if (is_open(file) && regular_file_size(file) < 0) {
        close_file(file);
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return file;
}

FileIdentity file_identity(const char* name)
{
    HANDLE file = CreateFileW(wide(wide_name(name)), 0, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    HandleIdentity identity = identity_of(file);
    CloseHandle(file);
    if (!identity.known)
        return {};
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, identity.id, sizeof low);
    std::memcpy(&high, identity.id + sizeof low, sizeof high);
    return {identity.volume ^ (high << 32), low ^ high, true};
}

FolderMade make_folders_beneath(const std::string& base, const std::string& relative)
{
    std::string folder = base;
    std::size_t from = 0;
    while (from < relative.size()) {
        std::size_t cut = relative.find_first_of("/\\", from);
        if (cut == std::string::npos)
            cut = relative.size();
        std::string part = relative.substr(from, cut - from);
        from = cut + 1;
        if (part.empty() || part == ".")
            continue;
        folder = folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder + part : folder + "\\" + part;
        if (!CreateDirectoryW(wide(wide_name(folder)), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return FolderMade::FAILED;
        DWORD attributes = GetFileAttributesW(wide(wide_name(folder)));
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return FolderMade::FAILED;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return FolderMade::LINK;
        }
    }
    return FolderMade::DONE;
}

// A name's last part holds at most 255 UTF-16 units on Windows's file systems.
bool name_fits(const std::string& name)
{
    std::size_t cut = name.find_last_of("/\\:");
    return utf8_to_utf16(cut == std::string::npos ? name : name.substr(cut + 1)).size() <= 255;
}

FileHandle create_for_writing(const char* name)
{
    // Opened and then cut to nothing, as Linux truncates: the file keeps its
    // attributes and its permissions.
    HANDLE file = CreateFileW(wide(wide_name(name)), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
        CloseHandle(file);
        return {};
    }
    return file_of(file);
}

std::ptrdiff_t read_file(FileHandle file, std::span<std::uint8_t> block)
{
    DWORD got = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(block.size(), 1u << 30));
    if (ReadFile(handle_of(file), block.data(), wanted, &got, nullptr))
        return static_cast<std::ptrdiff_t>(got);
    // The writer of a pipe has gone: its end.
    DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

bool write_file(FileHandle file, std::span<const std::uint8_t> bytes)
{
    if (!is_open(file))
        return false;
    while (!bytes.empty()) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(handle_of(file), bytes.data(), wanted, &put, nullptr) || put == 0)
            return false;
        bytes = bytes.subspan(put);
    }
    return true;
}

bool close_file(FileHandle& file)
{
    if (!is_open(file))
        return true;
    bool closed = CloseHandle(handle_of(file)) != 0;
    file = {};
    return closed;
}

int read_key(const std::function<void()>& ready)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        ready();
        return read_one_byte(input);
    }
    // Every key counts, Ctrl-C among them, and none is echoed; the keys come
    // as keys, not as the escape sequences of a terminal.
    DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                           ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    raw_console = input;
    saved_input_mode = mode;
    console_is_raw = true;
    SetConsoleCtrlHandler(restore_console_mode, TRUE);
    bool raw_mode = SetConsoleMode(input, raw) != 0;
    // The question shows only once the console is ready for its answer.
    ready();
    int key = raw_mode ? read_console_key(input) : read_one_byte(input);
    if (console_is_raw.exchange(false))
        SetConsoleMode(input, mode);
    SetConsoleCtrlHandler(restore_console_mode, FALSE);
    return key;
}

std::int64_t regular_file_size(FileHandle file)
{
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_of(file), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(handle_of(file), &size))
        return -1;
    return size.QuadPart;
}

FileHandle create_temporary_beside(const std::string& destination, std::string& temporary_name)
{
    std::string base;
    std::string directory = directory_of(destination, base);
    // Each thread draws its own names.
    thread_local std::uint64_t state = 0;
    if (state == 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        state = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32) ^
                (std::uint64_t{GetCurrentThreadId()} << 12) ^ 0x9E3779B97F4A7C15u;
        if (state == 0)
            state = 1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = next_temporary_name(directory, base, state);
        // The new file gets what the directory gives any new file.
        HANDLE file = CreateFileW(wide(wide_name(name)), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temporary_name = name;
            return file_of(file);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

bool sync_file(FileHandle file) { return FlushFileBuffers(handle_of(file)) != 0; }

// A volume is flushed whole only by an administrator; each file is synced
// on its own instead.
bool file_system_sync_exists() { return false; }

bool sync_file_system(const std::string&)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

Placed move_into_place(const std::string& from, const std::string& to, bool replace)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, in
    // the same step that would make it.
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(wide(wide_name(from)), wide(wide_name(to)), flags))
        return Placed::DONE;
    DWORD error = GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        return Placed::EXISTS;
    return Placed::FAILED;
}

bool remove_file(const std::string& name) { return DeleteFileW(wide(wide_name(name))) != 0; }

std::string last_error_text()
{
    DWORD error = GetLastError();
    wchar_t* words = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text;
    if (length != 0 && words != nullptr)
        text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(words), length));
    LocalFree(words);
    // The system ends its words as a sentence on a line of its own ("Access
    // is denied.\r\n"); a message puts them inside one of its own.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(error);
    return text;
}

// The pipeline was measured on Linux only; here every copy takes one thread.
bool pipeline_suits(FileHandle) { return false; }

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\' && pattern.back() != ':')
        pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileExW(wide(wide_name(pattern + "*")), FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // an empty folder of a drive's root
    do {
        std::string name = utf16_to_utf8(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name == "." || name == "..")
            continue;
        FolderEntry entry{name};
        bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            entry.kind = reparse ? EntryKind::LINK_TO_FOLDER : EntryKind::FOLDER;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            entry.kind = EntryKind::OTHER;
        else
            entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(listing, &found));
    DWORD why = GetLastError();
    FindClose(listing);
    SetLastError(why);
    return why == ERROR_NO_MORE_FILES;
}

bool is_folder(const std::string& name)
{
    DWORD attributes = GetFileAttributesW(wide(wide_name(name)));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_folders(const std::string& name)
{
    // Past a drive ("C:\") or a server's share ("\\server\share\") there is
    // nothing to make.
    std::size_t from = 1;
    if (name.size() >= 2 && name[1] == ':')
        from = 3;
    for (std::size_t cut = name.find_first_of("/\\", from); cut != std::string::npos;
         cut = name.find_first_of("/\\", cut + 1))
        if (name[cut - 1] != '/' && name[cut - 1] != '\\')
            CreateDirectoryW(wide(wide_name(name.substr(0, cut))), nullptr);
    if (CreateDirectoryW(wide(wide_name(name)), nullptr))
        return true;
    DWORD why = GetLastError();
    if (is_folder(name))
        return true;
    SetLastError(why);
    return false;
}

std::string resolved_path(const std::string& name)
{
    std::u16string text = utf8_to_utf16(name.empty() ? "." : name);
    DWORD needed = GetFullPathNameW(wide(text), 0, nullptr, nullptr);
    if (needed == 0)
        return "";
    std::u16string full(needed, u'\0');
    DWORD length = GetFullPathNameW(wide(text), needed, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (length == 0 || length >= needed)
        return "";
    full.resize(length);
    std::replace(full.begin(), full.end(), u'/', u'\\');
    while (full.size() > 3 && full.back() == u'\\')
        full.pop_back();
    return utf16_to_utf8(full);
}

std::string name_key(std::string_view name)
{
    std::u16string text = utf8_to_utf16(name);
    if (!text.empty())
        CharUpperBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return utf16_to_utf8(text);
}

bool stderr_is_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

int stderr_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

std::atomic<bool> interrupt_seen{false};

BOOL WINAPI remember_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    interrupt_seen = true;
    return TRUE;
}

} // namespace

void catch_interrupts() { SetConsoleCtrlHandler(remember_interrupt, TRUE); }

// Ctrl-C comes on a thread of its own here.
void leave_stop_signals_to_other_threads() {}

bool interrupted() { return interrupt_seen; }

StopSignal stop_signal() { return interrupt_seen ? StopSignal::INTERRUPT : StopSignal::NONE; }
