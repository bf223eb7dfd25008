// Zone writer of the tests: positions, alignment and blocks accounted here
// from the zone format as written down, independently of the loader.
#include "tests/support/zone_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

static void ZwPutU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void ZoneWriter::Advance(uint32_t size)
{
    pos[cur] += size;
    high[cur] = std::max(high[cur], pos[cur]);
}

void ZoneWriter::Push(int block)
{
    stack.push_back({cur, 0});
    cur = block;
    stack.back().pos = pos[cur];
}

void ZoneWriter::Pop()
{
    const Saved saved = stack.back();
    stack.pop_back();
    if (cur == ZW_TEMP)
        pos[cur] = saved.pos;
    cur = saved.previous;
}

void ZoneWriter::Align(uint32_t alignment)
{
    pos[cur] = (pos[cur] + alignment - 1) & ~(alignment - 1);
    high[cur] = std::max(high[cur], pos[cur]);
}

uint32_t ZoneWriter::Bytes(const void *data, size_t size)
{
    const uint32_t at = pos[cur];
    if (cur == ZW_LARGE_RUNTIME || cur == ZW_PHYSICAL_RUNTIME)
        delayed.append(static_cast<const char *>(data), size);
    else if (cur != ZW_RUNTIME)
        stream.append(static_cast<const char *>(data), size);
    Advance(static_cast<uint32_t>(size));
    return Enc(cur, at);
}

uint32_t ZoneWriter::U32s(const std::vector<uint32_t> &words)
{
    std::string bytes;
    for (uint32_t w : words)
        ZwPutU32(bytes, w);
    return Bytes(bytes.data(), bytes.size());
}

uint32_t ZoneWriter::Text(const std::string &text)
{
    lastText = Bytes(text.c_str(), text.size() + 1);
    return lastText;
}

uint32_t ZoneWriter::ReserveAlias()
{
    Push(ZW_VIRTUAL);
    Align(4);
    const uint32_t at = pos[cur];
    Advance(4);
    Pop();
    return Enc(ZW_VIRTUAL, at);
}

void ZoneWriter::Begin(const std::vector<std::string> &strings, const std::vector<ZwAsset> &assets)
{
    list.clear();
    ZwPutU32(list, static_cast<uint32_t>(strings.size()));
    ZwPutU32(list, strings.empty() ? 0 : ZW_FOLLOWS);
    ZwPutU32(list, static_cast<uint32_t>(assets.size()));
    ZwPutU32(list, assets.empty() ? 0 : ZW_FOLLOWS);
    Push(ZW_VIRTUAL);
    if (!strings.empty())
    {
        Align(4);
        U32s(std::vector<uint32_t>(strings.size(), ZW_FOLLOWS));
        for (const std::string &s : strings)
            Text(s);
    }
    Pop();
    Push(ZW_VIRTUAL);
    if (!assets.empty())
    {
        Align(4);
        std::vector<uint32_t> words;
        for (const ZwAsset &a : assets)
        {
            words.push_back(static_cast<uint32_t>(a.type));
            words.push_back(a.stored);
        }
        U32s(words);
    }
    // Stays pushed: the emitters run inside the asset array's bracket.
}

static uint32_t ZwTextValue(const ZwText &t)
{
    if (t.null)
        return ZW_NULL;
    return t.offset ? t.offset : ZW_FOLLOWS;
}

// Places an inline text field's text (nothing for null and offset forms).
static uint32_t ZwTextObject(ZoneWriter &w, const ZwText &t)
{
    if (t.null || t.offset)
        return t.offset;
    return w.Text(t.text);
}

ZoneWriter::LocalizeRefs ZoneWriter::Localize(const ZwText &value, const ZwText &name, bool alias)
{
    LocalizeRefs refs{};
    Push(ZW_TEMP);
    Align(4);
    if (alias)
        refs.slot = ReserveAlias();
    // LocalizeEntry, 8 bytes: value text at 0, name text at 4.
    U32s({ZwTextValue(value), ZwTextValue(name)});
    Push(ZW_VIRTUAL);
    refs.value = ZwTextObject(*this, value);
    refs.name = ZwTextObject(*this, name);
    Pop();
    Pop();
    return refs;
}

uint32_t ZoneWriter::RawFile(const std::string &name, const std::string &data, int length, bool alias)
{
    uint32_t slot = 0;
    Push(ZW_TEMP);
    Align(4);
    if (alias)
        slot = ReserveAlias();
    // RawFile, 12 bytes: name text at 0, i32 length at 4, data at 8.
    U32s({ZW_FOLLOWS, static_cast<uint32_t>(length), ZW_FOLLOWS});
    Push(ZW_VIRTUAL);
    Text(name);
    if (length != -1)
    {
        std::string bytes = data;
        bytes.resize(static_cast<size_t>(length));
        bytes.push_back(0);
        Bytes(bytes.data(), bytes.size());
    }
    Pop();
    Pop();
    return slot;
}

uint32_t ZoneWriter::StringTable(const std::string &name, int columns, int rows, const std::vector<ZwText> &values,
                                 bool nullValues)
{
    // StringTable, 16 bytes, in the current (virtual) block without a temp
    // bracket: name text at 0, columns at 4, rows at 8, values at 12.
    Align(4);
    const uint32_t record =
        U32s({ZW_FOLLOWS, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows), nullValues ? ZW_NULL : ZW_FOLLOWS});
    Text(name);
    if (!nullValues)
    {
        Align(4);
        std::vector<uint32_t> words;
        for (const ZwText &v : values)
            words.push_back(ZwTextValue(v));
        U32s(words);
        for (const ZwText &v : values)
            ZwTextObject(*this, v);
    }
    return record;
}

std::string ZoneWriter::Finish(const FinishOptions &options)
{
    while (!stack.empty())
        Pop();
    std::string inflated;
    ZwPutU32(inflated, static_cast<uint32_t>(list.size() + stream.size() + delayed.size()));
    ZwPutU32(inflated, 0);
    for (int b = 0; b < 9; ++b)
        ZwPutU32(inflated, options.blockSizes ? options.blockSizes[b] : high[b]);
    inflated += list;
    inflated += stream;
    inflated += delayed;
    if (options.cutInflated && options.cutInflated < inflated.size())
        inflated.resize(options.cutInflated);

    uLongf compressedSize = compressBound(static_cast<uLong>(inflated.size()));
    std::string compressed(compressedSize, '\0');
    compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
              reinterpret_cast<const Bytef *>(inflated.data()), static_cast<uLong>(inflated.size()),
              options.compressionLevel);
    compressed.resize(compressedSize);

    std::string file = options.magic;
    file.resize(8, '\0');
    ZwPutU32(file, options.version);
    return file + compressed;
}

bool ZoneTest_WriteFile(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string ZoneTest_EmptyZone()
{
    ZoneWriter w;
    w.Begin({}, {});
    return w.Finish();
}
