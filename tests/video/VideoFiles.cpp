/*
 * Makes the Ogg files the video tests decode and reads a decoded picture back. encode_video draws
 * a moving square and a sine tone, encodes them as Theora and Vorbis, and gathers the finished
 * pages with their times, so that both streams can be merged in time order behind the headers.
 * with_pages_patched takes such a file apart page by page and puts it together again around a
 * caller's edit; with_huge_picture is one such edit. write_late_sound_file has the ffmpeg program
 * write its file instead, and square_x finds the square in RGBA pixels.
 */
#include "VideoFiles.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VideoTests {

namespace {

// A finished page with its end time in seconds, the key for merging. The bytes are copied because
// an ogg_page only points into libogg's buffers, which later calls reuse.
struct TimedPage {
    double time;
    std::vector<std::uint8_t> bytes;
};

void append(std::vector<std::uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

TimedPage timed(const ogg_page& page, double time) {
    TimedPage t{time, {}};
    append(t.bytes, page);
    return t;
}

}  // namespace

// Returns an empty vector if the Theora encoder refuses the settings. An Ogg file needs the first
// page of every stream before any other page, then the remaining headers, then the data, hence the
// separate bos and headers buffers.
std::vector<std::uint8_t> encode_video(const VideoSpec& spec) {
    std::vector<std::uint8_t> out;
    th_info info;
    th_info_init(&info);
    // Theora codes whole 16-pixel macroblocks, so the frame is rounded up, 70 to 80 for example,
    // while the picture keeps the size asked for.
    info.frame_width = static_cast<ogg_uint32_t>((spec.width + 15) & ~15);
    info.frame_height = static_cast<ogg_uint32_t>((spec.height + 15) & ~15);
    info.pic_width = static_cast<ogg_uint32_t>(spec.width);
    info.pic_height = static_cast<ogg_uint32_t>(spec.height);
    info.pic_x = 0;
    info.pic_y = 0;
    info.fps_numerator = static_cast<ogg_uint32_t>(spec.fps);
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = static_cast<th_pixel_fmt>(spec.pixel_format);
    info.target_bitrate = 0;
    // Used because the target bitrate is 0; the scale runs from 0 to 63.
    info.quality = 56;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    if (!encoder)
        return out;
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state video;
    // Each stream needs its own serial number (202 for the sound), as that is all that tells their
    // pages apart once merged.
    ogg_stream_init(&video, 101);
    ogg_packet packet;
    ogg_page page;

    std::vector<std::uint8_t> bos;
    std::vector<std::uint8_t> headers;
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&video, &packet);
        // The identification header must be alone on the stream's first page, so it is flushed
        // before the next header goes in.
        if (first) {
            while (ogg_stream_flush(&video, &page))
                append(bos, page);
            first = false;
        }
    }
    // Flushing here makes the first picture start on a fresh page, as the format requires.
    while (ogg_stream_flush(&video, &page))
        append(headers, page);

    vorbis_info vinfo;
    vorbis_comment vcomment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state sound;
    if (spec.sound) {
        vorbis_info_init(&vinfo);
        vorbis_encode_init_vbr(&vinfo, spec.channels, spec.rate, 0.4f);
        vorbis_comment_init(&vcomment);
        vorbis_analysis_init(&dsp, &vinfo);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&sound, 202);
        ogg_packet h1, h2, h3;
        vorbis_analysis_headerout(&dsp, &vcomment, &h1, &h2, &h3);
        // Same rule as for the video: the first header gets a page of its own, and the other two
        // are flushed before any sound.
        ogg_stream_packetin(&sound, &h1);
        while (ogg_stream_flush(&sound, &page))
            append(bos, page);
        ogg_stream_packetin(&sound, &h2);
        ogg_stream_packetin(&sound, &h3);
        while (ogg_stream_flush(&sound, &page))
            append(headers, page);
    }
    out = bos;
    out.insert(out.end(), headers.begin(), headers.end());

    std::vector<TimedPage> pages;
    // Pictures.
    const int cw = spec.pixel_format == TH_PF_444 ? int(info.frame_width) : int(info.frame_width) / 2;
    // 4:2:0 halves both chroma sides, 4:2:2 only the width and 4:4:4 neither: a 64 × 64 frame has
    // chroma planes of 32 × 32, 32 × 64 or 64 × 64.
    const int ch = spec.pixel_format == TH_PF_420 ? int(info.frame_height) / 2 : int(info.frame_height);
    std::vector<std::uint8_t> y(info.frame_width * info.frame_height);
    // 128 is neutral chroma, so the pictures are grey and these planes never need redrawing.
    std::vector<std::uint8_t> cb(static_cast<std::size_t>(cw * ch), 128);
    std::vector<std::uint8_t> cr(static_cast<std::size_t>(cw * ch), 128);
    for (int k = 0; k < spec.frames; ++k) {
        // Wipes the previous picture's square before the new one is drawn.
        std::fill(y.begin(), y.end(), 40);
        const int x0 = k * spec.square_step;
        // The square is clipped at the picture's edges; once x0 reaches the width, nothing is
        // drawn.
        for (int row = spec.square_y; row < spec.square_y + spec.square_size && row < spec.height; ++row)
            for (int col = x0; col < x0 + spec.square_size && col < spec.width; ++col)
                y[static_cast<std::size_t>(row) * info.frame_width + static_cast<std::size_t>(col)] = 220;
        th_ycbcr_buffer planes;
        planes[0] = {int(info.frame_width), int(info.frame_height), int(info.frame_width), y.data()};
        planes[1] = {cw, ch, cw, cb.data()};
        planes[2] = {cw, ch, cw, cr.data()};
        th_encode_ycbcr_in(encoder, planes);
        // Marks the final packet as the end of the stream.
        const int last = k + 1 == spec.frames ? 1 : 0;
        while (th_encode_packetout(encoder, last, &packet) > 0) {
            ogg_stream_packetin(&video, &packet);
            while (ogg_stream_pageout(&video, &page))
                pages.push_back(timed(page, th_granule_time(encoder, ogg_page_granulepos(&page))));
        }
    }
    // Writes out the last, partly filled page, which pageout may have held back.
    while (ogg_stream_flush(&video, &page))
        pages.push_back(timed(page, th_granule_time(encoder, ogg_page_granulepos(&page))));

    // Sound.
    if (spec.sound) {
        const int total = static_cast<int>(spec.seconds_of_sound * float(spec.rate));
        int done = 0;
        bool eos = false;
        // Feeds 1024 samples at a time, then a length of 0 to say the sound is over: 24000 samples
        // make 23 full chunks and one of 448. The loop ends once the page that closes the stream
        // has come out; pageout releases that page even when it is not full.
        while (!eos) {
            const int n = std::min(1024, total - done);
            if (n <= 0) {
                vorbis_analysis_wrote(&dsp, 0);
            } else {
                float** buffer = vorbis_analysis_buffer(&dsp, n);
                for (int i = 0; i < n; ++i) {
                    // The phase counts from the start of the sound, so the tone runs on smoothly
                    // from chunk to chunk.
                    const float s =
                        0.5f * std::sin(2.0f * 3.14159265f * spec.tone_hz * float(done + i) / float(spec.rate));
                    for (int c = 0; c < spec.channels; ++c)
                        buffer[c][i] = s;
                }
                vorbis_analysis_wrote(&dsp, n);
                done += n;
            }
            while (vorbis_analysis_blockout(&dsp, &block) == 1) {
                // No packet is asked for here, because the bitrate step below hands the packets
                // out.
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                    ogg_stream_packetin(&sound, &packet);
                    while (ogg_stream_pageout(&sound, &page)) {
                        // A Vorbis granule position counts samples up to the page's end, so
                        // dividing by the rate gives seconds.
                        pages.push_back(timed(page, double(ogg_page_granulepos(&page)) / spec.rate));
                        if (ogg_page_eos(&page))
                            eos = true;
                    }
                }
            }
        }
        ogg_stream_clear(&sound);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&vcomment);
        vorbis_info_clear(&vinfo);
    }
    // Stable, so pages with equal times keep the order they were added in and a stream's own pages
    // are not swapped.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const TimedPage& a, const TimedPage& b) { return a.time < b.time; });
    for (const TimedPage& p : pages)
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    ogg_stream_clear(&video);
    th_comment_clear(&comment);
    th_encode_free(encoder);
    th_info_clear(&info);
    return out;
}

// Returns the first x in the row whose red value is over 128, or -1 if there is none. The
// background comes out near 28 and the square near 238, so the threshold lies well between them.
int square_x(const std::uint8_t* rgba, int width, int row) {
    for (int x = 0; x < width; ++x)
        if (rgba[(static_cast<std::size_t>(row) * width + x) * 4] > 128)
            return x;
    return -1;
}

// Calls patch once for each page, in file order. The edit is made in place in the sync buffer, so
// it must keep the page's length. The loop stops at the first incomplete page, which is left out
// of the result.
std::vector<std::uint8_t> with_pages_patched(const std::vector<std::uint8_t>& file,
                                             const std::function<bool(ogg_page& page)>& patch) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    std::vector<std::uint8_t> out;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // A changed page needs a new checksum, or readers would drop it as damaged.
        if (patch(page))
            ogg_page_checksum_set(&page);
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_sync_clear(&sync);
    return out;
}

// The identification header's picture size patched to 65536 × 65536.
std::vector<std::uint8_t> with_huge_picture(const std::vector<std::uint8_t>& file) {
    bool patched = false;
    return with_pages_patched(file, [&](ogg_page& page) {
        // Only the first identification header is changed, and the length check keeps the writes
        // to bytes 10 to 19 inside the page.
        if (patched || page.body_len <= 22 || std::memcmp(page.body, "\x80theora", 7) != 0)
            return false;
        // Big-endian fields: 0x1000 macroblocks of 16 pixels make 65536, the same as the 24-bit
        // picture size 0x010000. Frame and picture grow together, so the header stays consistent
        // and only its size is out of the ordinary.
        page.body[10] = 0x10;  // 4096 macroblocks wide and high
        page.body[11] = 0x00;
        page.body[12] = 0x10;
        page.body[13] = 0x00;
        page.body[14] = 0x01;  // picture 65536 × 65536
        page.body[15] = 0x00;
        page.body[16] = 0x00;
        page.body[17] = 0x01;
        page.body[18] = 0x00;
        page.body[19] = 0x00;
        patched = true;
        return true;
    });
}

// The 2 s offset applies to the input named after it, the tone, and not to the pictures. Returns
// false if ffmpeg is absent or fails. The path stands in single quotes in a shell command, so it
// must not contain one.
bool write_late_sound_file(const std::string& path) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=64x64:rate=30:duration=3 "
        "-itsoffset 2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -map 0:v -map 1:a "
        "-c:v libtheora -q:v 5 -c:a libvorbis '" +
        path + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace VideoTests
