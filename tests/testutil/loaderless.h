// Test helper: a compiled program that cannot be loaded although its file is there, because the
// program interpreter (the loader) it names does not exist: a copy of a dynamically linked program
// with the last character of that name changed.
#pragma once

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace loaderless {

// Changes, in the program file's bytes, the last character of the program interpreter's name to
// '~'; false when the file names none.
template <typename Header, typename ProgramHeader>
bool renameLoader(std::string* bytes) {
    Header header;
    if (bytes->size() < sizeof header) return false;
    memcpy(&header, bytes->data(), sizeof header);
    for (unsigned idx = 0; idx < header.e_phnum; ++idx) {
        ProgramHeader program;
        const size_t at = header.e_phoff + idx * static_cast<size_t>(header.e_phentsize);
        if (at + sizeof program > bytes->size()) return false;
        memcpy(&program, bytes->data() + at, sizeof program);
        if (program.p_type != PT_INTERP || program.p_filesz < 2 || program.p_offset + program.p_filesz > bytes->size())
            continue;
        (*bytes)[program.p_offset + program.p_filesz - 2] = '~';  // the last character before the NUL
        return true;
    }
    return false;
}

}  // namespace loaderless

// Writes at path (mode 0755) a copy of the compiled program from whose loader does not exist;
// false when from is no dynamically linked program (names no loader) or path cannot be written.
inline bool writeLoaderlessCopy(const std::string& from, const std::string& path) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < EI_NIDENT || bytes.compare(0, SELFMAG, ELFMAG) != 0) return false;
    const bool renamed = bytes[EI_CLASS] == ELFCLASS64 ? loaderless::renameLoader<Elf64_Ehdr, Elf64_Phdr>(&bytes)
                                                       : loaderless::renameLoader<Elf32_Ehdr, Elf32_Phdr>(&bytes);
    if (!renamed) return false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) return false;
    }
    return chmod(path.c_str(), 0755) == 0;
}
