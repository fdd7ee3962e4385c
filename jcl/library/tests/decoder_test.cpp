// Our decoder on the peer's streams (every variant the peer writes), against
// the peer's own decoding; refusals with their codes; damaged and cut streams
// that must never write outside the destination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "jclHuffman.h"
#include "jclPeer.h"
#include "jclTables.h"
#include "jclTestImages.h"
#include "jclTestSupport.h"

namespace {

using jcltest::Picture;

// A scan script that completes the low AC band first and the high band last,
// so the image is complete only at the final scan.
std::vector<jpeg_scan_info> highBandLast() {
    // Fills one entry of a libjpeg scan script: n components, the band Ss to Se, and the bit
    // positions Ah (already sent) and Al (sent now). With n equal to 1 the c1 and c2 arguments are
    // placeholders.
    auto scan = [](int n, int c0, int c1, int c2, int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = n;
        s.component_index[0] = c0;
        s.component_index[1] = c1;
        s.component_index[2] = c2;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        return s;
    };
    // Each refinement takes as Ah the Al that the same band was left at, and lowers it by one. The
    // luma band 1 to 5 goes 2, 1, 0 and is exact after the tenth scan; the band 6 to 63 gets its
    // last two bits in the eleventh and twelfth. A decoder that stopped once the low band was
    // complete would give a different picture.
    return {scan(3, 0, 1, 2, 0, 0, 0, 1),  scan(1, 0, 0, 0, 1, 5, 0, 2),  scan(1, 1, 0, 0, 1, 63, 0, 1),
            scan(1, 2, 0, 0, 1, 63, 0, 1), scan(1, 0, 0, 0, 6, 63, 0, 2), scan(1, 0, 0, 0, 1, 5, 2, 1),
            scan(3, 0, 1, 2, 0, 0, 1, 0),  scan(1, 1, 0, 0, 1, 63, 1, 0), scan(1, 2, 0, 0, 1, 63, 1, 0),
            scan(1, 0, 0, 0, 1, 5, 1, 0),  scan(1, 0, 0, 0, 6, 63, 2, 1), scan(1, 0, 0, 0, 6, 63, 1, 0)};
}

// One setting of the peer's encoder together with the largest difference per colour byte that our
// decoding may show.
struct PeerCase {
    const char* name;
    J_COLOR_SPACE space;  // of the picture given to the peer
    jclpeer::EncodeOptions opt;
    int tolerance;
};

// The tolerance follows the sampling: 2 levels where no component is subsampled, 4 where chroma
// has to be upsampled. A new case should keep to that, since upsampling adds rounding of its own.
std::vector<PeerCase> peerCases() {
    // The sampling numbers 0, 1 and 2 stand for 4:4:4, 4:2:2 and 4:2:0. The other options keep
    // their defaults until a case sets them.
    auto o = [](int q, int sampling) {
        jclpeer::EncodeOptions e;
        e.quality = q;
        e.sampling = sampling;
        return e;
    };
    std::vector<PeerCase> cases = {
        {"4:4:4", JCS_RGB, o(75, 0), 2},
        {"4:2:2", JCS_RGB, o(75, 1), 4},
        {"4:2:0", JCS_RGB, o(75, 2), 4},
        {"grey", JCS_GRAYSCALE, o(75, 0), 2},
        {"CMYK as YCCK 4:4:4", JCS_CMYK, o(90, 0), 2},
        {"CMYK as YCCK 4:2:0", JCS_CMYK, o(90, 2), 4},
    };
    auto add = [&](const char* name, jclpeer::EncodeOptions e, int tol, J_COLOR_SPACE sp = JCS_RGB) {
        cases.push_back({name, sp, e, tol});
    };
    // An interval of 3 does not divide the MCU rows: at 4:2:0 a width of 67 gives 5 MCUs a row and
    // 200 gives 13, so restarts also fall in the middle of a row. The interval of 1 below puts a
    // marker between any two MCUs, which runs through the eight marker numbers many times.
    auto e = o(75, 2);
    e.restartInterval = 3;
    add("restart interval 3, 4:2:0", e, 4);
    e = o(75, 0);
    e.restartInterval = 1;
    add("restart interval 1, 4:4:4", e, 2);
    // At quality 10 libjpeg scales its tables by 5000 / 10 = 500 percent, so an entry of 121
    // becomes 605. Without forceBaseline set to false it would be clamped to 255 and the table
    // would fit in bytes.
    e = o(10, 0);
    e.forceBaseline = false;  // tables with entries above 255: 16-bit DQT
    add("quality 10, 16-bit tables", e, 2);
    e = o(80, 2);
    e.optimize = true;
    add("optimised Huffman tables", e, 4);
    e = o(80, 2);
    e.progressive = true;
    add("progressive 4:2:0", e, 4);
    e = o(90, 0);
    e.progressive = true;
    e.restartInterval = 2;
    add("progressive 4:4:4 with restarts", e, 2);
    // The explicit script takes the place of the peer's standard progression, so progressive is
    // not set here.
    e = o(85, 0);
    e.scans = highBandLast();
    add("progressive, high AC band completed last", e, 2);
    e = o(85, 0);
    e.progressive = true;
    add("progressive grey", e, 2, JCS_GRAYSCALE);
    e = o(90, 0);
    e.adobeRgb = true;
    add("RGB with the Adobe transform 0", e, 2);
    return cases;
}

// A picture in the peer's space: R G B, grey, or C M Y K.
std::vector<uint8_t> pictureFor(J_COLOR_SPACE space, int w, int h) {
    auto px = jcltest::makePicture(Picture::Scene, w, h, 4, 9);
    if (space == JCS_CMYK) {
        // K is a ramp over the pixel index from 0 to 250. As 251 is no divisor of the widths in
        // use, it shifts from row to row: at width 200 the second row starts with 200.
        for (size_t i = 0; i < px.size(); i += 4)
            px[i + 3] = static_cast<uint8_t>((i / 4) % 251);
        return px;
    }
    // Grey takes the second byte of each four-byte pixel, RGB the first three; the fourth is
    // dropped in both cases.
    const int n = space == JCS_GRAYSCALE ? 1 : 3;
    std::vector<uint8_t> out(size_t(w) * h * n);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int k = 0; k < n; ++k)
            out[i * n + k] = px[i * 4 + (n == 1 ? 1 : k)];
    return out;
}

// Compared with the peer's floating-point inverse transform, which works like
// ours, at the stated tolerance; with its integer one (its default, which
// errs by up to one level more per component) at one level more.
TEST(PeersStreams, DecodeLikeThePeer) {
    // One decoder runs through every case, so tables, restart interval or progressive state left
    // over from one stream would show up as a wrong picture in the next.
    CJPEGDecoder dec;
    for (const auto& c : peerCases()) {
        // Neither size is a multiple of the MCU in both directions: 67x45 leaves partial blocks at
        // the right and the bottom, 200x131 at the bottom and, with 16-pixel MCUs, at the right
        // too.
        for (auto [w, h] : {std::pair{67, 45}, std::pair{200, 131}}) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << w << "x" << h);
            const auto px = pictureFor(c.space, w, h);
            const auto stream = jclpeer::encode(px.data(), w, h, c.space, c.opt);
            ASSERT_FALSE(stream.empty());
            const bool cmyk = c.space == JCS_CMYK;
            // Grey streams are asked for as RGB on both sides, so they share the three-byte
            // comparison with the colour ones.
            const auto peer = jclpeer::decode(stream, cmyk ? JCS_CMYK : JCS_RGB, JDCT_FLOAT);
            const auto peerInt = jclpeer::decode(stream, cmyk ? JCS_CMYK : JCS_RGB);
            ASSERT_TRUE(peer.ok && peerInt.ok) << peer.error;
            // Passed twice below: as the number of channels and as the distance in bytes from one
            // pixel to the next. Pixels are packed here.
            const int ps = cmyk ? 4 : 3;
            const auto ours = jcltest::decodeOurs(dec, stream, cmyk ? JC_CMYK : JC_RGB, ps, ps);
            ASSERT_EQ(ours.headerRc, JPEG_OK);
            ASSERT_EQ(ours.dataRc, JPEG_OK);
            EXPECT_LE(jcltest::maxDiff(ours.pixels, peer.pixels), c.tolerance);
            EXPECT_LE(jcltest::maxDiff(ours.pixels, peerInt.pixels), c.tolerance + 1);
        }
    }
}

// B, G, R into four-byte pixels: the order the codec plug-in uses, with the
// fourth byte of every pixel left as it was.
TEST(PeersStreams, BgrIntoFourBytePixelsKeepsTheFourthByte) {
    const int w = 35, h = 21;
    const auto px = pictureFor(JCS_RGB, w, h);
    jclpeer::EncodeOptions opt;
    opt.sampling = 2;
    const auto stream = jclpeer::encode(px.data(), w, h, JCS_RGB, opt);
    const auto peer = jclpeer::decode(stream, JCS_EXT_BGRX);
    CJPEGDecoder dec;
    // The calls go in a fixed order: source, header, destination, data. The frame size is known
    // here, so none of the header's values is asked for and null is passed for each.
    dec.SetSource(stream.data(), stream.size());
    ASSERT_EQ(dec.ReadHeader(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), JPEG_OK);
    // The fill value makes a write to the fourth byte visible.
    std::vector<uint8_t> out(size_t(w) * h * 4, 0x77);
    // Three channels are written at a pixel step of 4 bytes, with rows w * 4 bytes apart.
    dec.SetDestination(out.data(), w * 4, w, h, 3, JC_BGR, 8, 4);
    ASSERT_EQ(dec.ReadData(), JPEG_OK);
    // The peer was asked for BGRX, which has the same layout, so byte i means the same in both
    // buffers. Its fourth byte is not compared, because the rule for ours is that it stays 0x77.
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 3)
            ASSERT_EQ(out[i], 0x77) << "pixel " << i / 4;
        else
            ASSERT_LE(std::abs(int(out[i]) - int(peer.pixels[i])), 4) << "byte " << i;
    }
}

// Our own stream of a picture, to patch into the streams below.
std::vector<uint8_t> ourStream(int w, int h, _JPEG_SAMPLING sampling, int restart = 0) {
    const auto px = jcltest::makePicture(Picture::Scene, w, h, 3, 4);
    return jcltest::encodeOurs(px.data(), w, h, 3, 3, JC_RGB, JC_YCBCR, 75, sampling, 0, restart).bytes;
}

// Returns the index of the 0xff byte of the first match, or npos. The segment length is then at +2
// and the contents start at +4, which the patches below count from. The bytes are searched without
// following segment lengths. Writing the bound as i + 1 < size() also holds for an empty vector,
// where size() - 1 would wrap.
size_t findMarker(const std::vector<uint8_t>& s, int marker) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xff && s[i + 1] == marker) return i;
    return std::string::npos;
}

// Refusals, each with the code the stream earns, from the header or the data.
TEST(Refusals, CodesForWhatIsNotDecoded) {
    // The streams are made by functions, so each is built when its turn comes.
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        int headerRc, dataRc;  // dataRc only when the header passes
    };
    // Wraps a patch into a maker that starts from a new 24x16 4:2:0 stream each time, so patches
    // do not add up. The function is captured by value because the returned lambda outlives the
    // parameter f.
    auto patched = [](std::function<void(std::vector<uint8_t>&)> f) {
        return [f] {
            auto s = ourStream(24, 16, JS_420);
            f(s);
            return s;
        };
    };
    // Offsets from the frame marker: +3 low byte of the length, +4 precision, +7 and +8 width, +9
    // number of components, then three bytes for each component: identifier, sampling factors,
    // table selector. So +11 is the luma factors, +13 the identifier of the second component and
    // +14 its factors. Our encoder numbers components from 0, which is why writing 0 at +13 makes
    // a duplicate.
    const auto sof = [](std::vector<uint8_t>& s) { return findMarker(s, 0xc0); };
    const Case cases[] = {
        {"arithmetic coding",
         [] {
             const auto px = pictureFor(JCS_RGB, 24, 16);
             jclpeer::EncodeOptions o;
             o.arithmetic = true;
             return jclpeer::encode(px.data(), 24, 16, JCS_RGB, o);
         },
         JPEG_NOT_IMPLEMENTED, 0},
        {"12-bit samples", patched([&](auto& s) { s[sof(s) + 4] = 12; }), JPEG_NOT_IMPLEMENTED, 0},
        {"hierarchical frame", patched([&](auto& s) { s[sof(s) + 1] = 0xc5; }), JPEG_NOT_IMPLEMENTED, 0},
        {"lossless with three components", patched([&](auto& s) { s[sof(s) + 1] = 0xc3; }), JPEG_NOT_IMPLEMENTED, 0},
        {"five components", patched([&](auto& s) { s[sof(s) + 9] = 5; }), JPEG_BAD_FRAME_SEGMENT, 0},
        {"frame length off by one", patched([&](auto& s) { s[sof(s) + 3] += 1; }), JPEG_BAD_SEGMENT_LENGTH, 0},
        {"sampling factor 0", patched([&](auto& s) { s[sof(s) + 11] = 0x20; }), JPEG_BAD_FRAME_SEGMENT, 0},
        {"quantisation selector 4", patched([&](auto& s) { s[sof(s) + 12] = 4; }), JPEG_BAD_FRAME_SEGMENT, 0},
        {"width 0", patched([&](auto& s) { s[sof(s) + 7] = s[sof(s) + 8] = 0; }), JPEG_BAD_FRAME_SEGMENT, 0},
        {"duplicate component id", patched([&](auto& s) { s[sof(s) + 13] = 0; }), JPEG_BAD_COMPONENT_ID, 0},
        {"4:2:0 as 1x2", patched([&](auto& s) { s[sof(s) + 11] = 0x12; }), JPEG_OK, JPEG_NOT_IMPLEMENTED},
        {"chroma 2x2", patched([&](auto& s) { s[sof(s) + 14] = 0x22; }), JPEG_OK, JPEG_NOT_IMPLEMENTED},
        {"quantisation table 4", patched([&](auto& s) { s[findMarker(s, 0xdb) + 4] = 4; }), JPEG_BAD_QUANT_SEGMENT, 0},
        {"Huffman table 4", patched([&](auto& s) { s[findMarker(s, 0xc4) + 4] = 4; }), JPEG_BAD_HUFF_TBL, 0},
        {"Huffman counts beyond the segment", patched([&](auto& s) { s[findMarker(s, 0xc4) + 5 + 8] = 200; }),
         JPEG_BAD_HUFF_TBL, 0},
        {"over-subscribed Huffman code", patched([&](auto& s) {
             // The counts for code lengths 2 and 3 change from 1 and 5 to 3 and 3. The sum stays
             // 6, so the segment length still fits and the code itself has to be checked: 3/4 +
             // 3/8 is more than 1, so no prefix code has these lengths.
             const size_t p = findMarker(s, 0xc4);  // DC table 0: 0 1 5 1 ... -> 0 3 3 1 ...
             s[p + 6] = 3;
             s[p + 7] = 3;
         }),
         JPEG_BAD_HUFF_TBL, 0},
        {"scan of an unknown component", patched([&](auto& s) { s[findMarker(s, 0xda) + 5] = 9; }),
         JPEG_BAD_COMPONENT_ID, 0},
        {"scan of two of three components", patched([&](auto& s) {
             // The length, the component count and the erased pair (identifier and table selectors
             // of the third component, at +9 and +10) change together. The segment stays well
             // formed, and the refusal concerns the choice of components alone.
             const size_t p = findMarker(s, 0xda);
             s[p + 3] -= 2;
             s[p + 4] = 2;
             s.erase(s.begin() + long(p + 9), s.begin() + long(p + 11));
         }),
         JPEG_NOT_IMPLEMENTED, 0},
        {"scan table selector 4", patched([&](auto& s) { s[findMarker(s, 0xda) + 6] = 0x40; }), JPEG_BAD_SCAN_SEGMENT,
         0},
        {"scan with spectral end 62", patched([&](auto& s) { s[findMarker(s, 0xda) + 12] = 62; }),
         JPEG_BAD_SCAN_SEGMENT, 0},
        {"scan using an undefined Huffman table", patched([&](auto& s) { s[findMarker(s, 0xda) + 6] = 0x33; }), JPEG_OK,
         JPEG_BAD_HUFF_TBL},
        {"restart interval of length 5", patched([&](auto& s) {
             // The length of 5 agrees with the bytes that follow it, so the walk over the segments
             // would not stumble. What is refused is a restart segment whose length is not 4.
             const size_t p = findMarker(s, 0xda);
             const uint8_t dri[7] = {0xff, 0xdd, 0, 5, 0, 1, 0};
             s.insert(s.begin() + long(p), dri, dri + 7);
         }),
         JPEG_BAD_SEGMENT_LENGTH, 0},
        {"segment length past the end", patched([&](auto& s) {
             // Sets the high byte of the comment segment's length, which makes it at least 0xff00
             // = 65280 bytes, far more than this small stream holds.
             const size_t p = findMarker(s, 0xfe);
             s[p + 2] = 0xff;
         }),
         JPEG_BUFF_TOO_SMALL, 0},
        {"no scan",
         [] {
             // A start and an end marker with nothing between: the end arrives before any scan.
             return std::vector<uint8_t>{0xff, 0xd8, 0xff, 0xd9};
         },
         JPEG_BAD_SCAN_SEGMENT, 0},
        {"empty", [] { return std::vector<uint8_t>{}; }, JPEG_BUFF_TOO_SMALL, 0},
    };
    CJPEGDecoder dec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = c.make();
        // Fresh tables for each case: the decoder keeps tables between streams.
        CJPEGDecoder fresh;
        auto d = jcltest::decodeOurs(fresh, s, JC_RGB, 3, 3);
        EXPECT_EQ(d.headerRc, c.headerRc) << GetErrorStr(d.headerRc);
        if (c.headerRc == JPEG_OK) {
            EXPECT_EQ(d.dataRc, c.dataRc) << GetErrorStr(d.dataRc);
            // Refusal in the data stage must come before the first pixel is stored. The check
            // rests on decodeOurs handing over a zeroed picture.
            if (c.dataRc != JPEG_OK) {
                for (uint8_t b : d.pixels)
                    ASSERT_EQ(b, 0) << "nothing is written";
            }
        }
    }
}

// A bad quantisation table says which check refused it, then that the segment failed.
TEST(Refusals, BadQuantisationTableIsReported) {
    auto s = ourStream(24, 16, JS_420);
    // The low half of this byte selects the table, and 4 is one past the last slot.
    s[findMarker(s, 0xdb) + 4] = 4;
    CJPEGDecoder dec;
    // The capture has to start before decoding and be fetched before the checks, so that the text
    // holds just what the decoder printed.
    testing::internal::CaptureStderr();
    const auto d = jcltest::decodeOurs(dec, s, JC_RGB, 3, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.headerRc, JPEG_BAD_QUANT_SEGMENT);
    // MatchesRegex has to match the whole text, so the two lines must come in this order with
    // nothing before or after them. The pattern leaves open the directory and the line number in
    // the source, which change with the build and with edits.
    EXPECT_THAT(err, testing::MatchesRegex("JPEG_BAD_QUANT_SEGMENT at .*jclDecoder\\.cpp:[0-9]+\nParseDQT failed\n"));
}

// A progressive stream whose scans never end: refused after a bounded number
// instead of a pass over the image for every one of them.
TEST(Refusals, EndlessScans) {
    const auto px = pictureFor(JCS_RGB, 64, 64);
    jclpeer::EncodeOptions o;
    o.progressive = true;
    auto s = jclpeer::encode(px.data(), 64, 64, JCS_RGB, o);
    // The last scan (a refinement of one band) again and again before EOI.
    size_t last = 0;
    // Runs to the end without stopping, so that last is left at the final scan header.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xff && s[i + 1] == 0xda) last = i;
    // From the scan header up to the end marker, which takes the last two bytes. Tables defined
    // ahead of the scan are not copied; they remain in force for the repeats.
    const std::vector<uint8_t> scan(s.begin() + long(last), s.end() - 2);
    s.resize(s.size() - 2);
    // Each repeat is a complete scan with valid framing, so the number of scans is what has to
    // stop the decoder.
    for (int i = 0; i < 1500; ++i)
        s.insert(s.end(), scan.begin(), scan.end());
    s.insert(s.end(), {0xff, 0xd9});
    CJPEGDecoder dec;
    const auto d = jcltest::decodeOurs(dec, s, JC_RGB, 3, 3);
    // The header is in order; the scans are counted while the data is read.
    EXPECT_EQ(d.headerRc, JPEG_OK);
    EXPECT_EQ(d.dataRc, JPEG_BAD_SCAN_SEGMENT);
}

// Four components can be CMYK or YCCK, and the Adobe segment tells which. Once its marker is
// renamed to APP13 the stream is still well formed, but the colour is unknown, so the conversion
// has to be refused with the destination untouched.
TEST(Refusals, FourComponentsWithoutAdobeWriteNothingIntoCmyk) {
    const auto px = pictureFor(JCS_CMYK, 16, 8);
    auto s = jclpeer::encode(px.data(), 16, 8, JCS_CMYK, {});
    const size_t app14 = findMarker(s, 0xee);
    ASSERT_NE(app14, std::string::npos);
    s[app14 + 1] = 0xed;  // now some other APPn
    CJPEGDecoder dec;
    auto d = jcltest::decodeOurs(dec, s, JC_CMYK, 4, 4);
    EXPECT_EQ(d.headerRc, JPEG_OK);
    EXPECT_EQ(d.color, JC_UNKNOWN);
    EXPECT_EQ(d.dataRc, JPEG_NOT_IMPLEMENTED);
    for (uint8_t b : d.pixels)
        ASSERT_EQ(b, 0);
}

// The decoder keeps its tables: a second stream without DHT and DQT segments
// decodes with the first one's.
TEST(Tables, ASecondStreamMayLeaveThemOut) {
    // The loop copies the stream segment by segment without its tables. It has no step of its own,
    // as each branch moves i by a different amount or leaves.
    const auto full = ourStream(40, 24, JS_422);
    std::vector<uint8_t> bare;
    for (size_t i = 0; i < full.size();) {
        if (full[i] == 0xff && (full[i + 1] == 0xc4 || full[i + 1] == 0xdb)) {
            // The stored length counts its own two bytes but not the marker, hence the extra 2. A
            // Huffman segment of length 31 takes 33 bytes.
            i += 2 + (size_t(full[i + 2]) << 8 | full[i + 3]);
            continue;
        }
        // From the scan header on, everything is copied as it is, since entropy-coded data has no
        // segment lengths to follow.
        if (full[i] == 0xff && full[i + 1] == 0xda) {
            bare.insert(bare.end(), full.begin() + long(i), full.end());
            break;
        }
        bare.push_back(full[i++]);
    }
    CJPEGDecoder dec;
    // The complete stream has to go first: it fills the tables that the bare one then uses.
    const auto a = jcltest::decodeOurs(dec, full, JC_RGB, 3, 3);
    const auto b = jcltest::decodeOurs(dec, bare, JC_RGB, 3, 3);
    ASSERT_EQ(a.dataRc, JPEG_OK);
    ASSERT_EQ(b.dataRc, JPEG_OK);
    EXPECT_EQ(a.pixels, b.pixels);
    // The counter-check: a decoder that has seen no tables refuses the same bytes, so the success
    // above can only come from the kept ones.
    CJPEGDecoder fresh;
    EXPECT_EQ(jcltest::decodeOurs(fresh, bare, JC_RGB, 3, 3).dataRc, JPEG_BAD_HUFF_TBL);
}

// Damage inside the entropy-coded data: the image is still produced whole;
// with restart markers every interval after the damage decodes exactly.
TEST(Damage, EntropyErrorsArePassedOverAndRestartsResynchronise) {
    const int w = 64, h = 64;
    // At 4:4:4 an MCU is 8x8 pixels, so the picture has 8 rows of 8 MCUs. An interval of 4 makes
    // two intervals a row.
    for (int restart : {0, 4}) {
        SCOPED_TRACE(restart ? "with restarts" : "without restarts");
        const auto good = ourStream(w, h, JS_444, restart);
        auto bad = good;
        const size_t sos = findMarker(bad, 0xda);
        // The scan header of three components takes 14 bytes with its marker; the damage starts 40
        // bytes into the data after it.
        const size_t mid = sos + 14 + 40;  // inside the first interval's data
        // Bytes that are 0xff stay as they are, since they begin a stuffed pair or a marker. The
        // others get a value made from their index.
        for (size_t i = mid; i < mid + 8; ++i)
            bad[i] = static_cast<uint8_t>(bad[i] == 0xff ? 0xff : 0x5a ^ i);
        CJPEGDecoder dec;
        const auto a = jcltest::decodeOurs(dec, good, JC_RGB, 3, 3);
        const auto b = jcltest::decodeOurs(dec, bad, JC_RGB, 3, 3);
        ASSERT_EQ(b.headerRc, JPEG_OK);
        // Damaged data is not reported as an error: the caller gets JPEG_OK and a picture with
        // wrong areas.
        EXPECT_EQ(b.dataRc, JPEG_OK);
        if (restart) {
            // Rows of MCUs after the first two intervals (8 MCUs a row) match.
            const size_t row = size_t(w) * 3;
            EXPECT_TRUE(std::equal(a.pixels.begin() + long(row * 8), a.pixels.end(), b.pixels.begin() + long(row * 8)));
        }
    }
}

// A lossless stream of one component, written here (the peer writes none):
// differences from the predictor, coded with the example DC table.
std::vector<uint8_t> losslessStream(const std::vector<uint8_t>& px, int w, int h, int predictor, int pt, int restart) {
    std::vector<uint8_t> s = {0xff,       0xd8, 0xff, 0xc3, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
                              uint8_t(w), 1,    1,    0x11, 0};
    // The length 31 is 2 for itself, 1 for class and slot, 16 counts and 12 values.
    s.insert(s.end(), {0xff, 0xc4, 0, 31, 0x00});
    s.insert(s.end(), kelJpegDcLumBits, kelJpegDcLumBits + 16);
    s.insert(s.end(), kelJpegDcLumVals, kelJpegDcLumVals + 12);
    if (restart) s.insert(s.end(), {0xff, 0xdd, 0, 4, uint8_t(restart >> 8), uint8_t(restart)});
    // A lossless scan uses the spectral start for the predictor number and the low bit position
    // for the point transform pt.
    s.insert(s.end(), {0xff, 0xda, 0, 8, 1, 1, 0x00, uint8_t(predictor), 0, uint8_t(pt)});
    jcl::HuffEncTable t;
    jcl::buildEncTable(kelJpegDcLumBits, kelJpegDcLumVals, t);
    // Eight bytes a sample is ample. A difference needs at most 9 extra bits after a 7-bit code,
    // and even with every byte stuffed that makes 4 bytes.
    std::vector<uint8_t> data(size_t(w) * h * 8 + 64);
    jcl::BitWriter bw;
    bw.init(data.data(), data.size(), 0);
    auto sample = [&](int x, int y) { return px[size_t(y) * w + x] >> pt; };
    int sinceRestart = 0, restarts = 0;
    bool first = true;
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Checked before a sample is coded, so no marker follows the last one. With 29x13
            // samples and an interval of 58, markers come before rows 2, 4, 6, 8, 10 and 12. The
            // writer is flushed to a whole byte, its bytes are moved to out, and it starts again
            // at the front of data. Marker numbers cycle through 0 to 7.
            if (restart && sinceRestart == restart) {
                bw.flush();
                out.insert(out.end(), data.begin(), data.begin() + long(bw.pos()));
                out.insert(out.end(), {0xff, uint8_t(0xd0 + (restarts++ & 7))});
                bw.init(data.data(), data.size(), 0);
                sinceRestart = 0;
                first = true;  // restarts fall on row starts here
            }
            ++sinceRestart;
            int p;
            // The first row after the start or a restart has no usable row above: its first sample
            // is predicted by half the range (128, or 32 with a shift of 2), the others by their
            // left neighbour. In later rows the first sample uses the one above. The chosen
            // predictor applies to the rest.
            if (first)
                p = x == 0 ? 1 << (8 - pt - 1) : sample(x - 1, y);
            else if (x == 0)
                p = sample(0, y - 1);
            else {
                // Left, above and above left. All predictors work on shifted samples, as the
                // decoder knows no others.
                const int ra = sample(x - 1, y), rb = sample(x, y - 1), rc = sample(x - 1, y - 1);
                // The halves are taken by shifting, which rounds down: -3 >> 1 is -2, whereas -3 /
                // 2 would be -1. The decoder must round alike or the errors add up along the row.
                const int preds[8] = {
                    0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) >> 1};
                p = preds[predictor];
            }
            const int diff = int16_t(uint16_t(sample(x, y) - p));
            const int mag = diff < 0 ? -diff : diff;
            // The number of bits in the magnitude, which selects the Huffman code. Zero is handled
            // apart because __builtin_clz is undefined for it.
            const int nb = mag ? 32 - __builtin_clz(unsigned(mag)) : 0;
            bw.put(t.code[nb], t.size[nb]);
            // A negative difference is sent as the low nb bits of diff - 1. For -5, nb is 3 and -6
            // & 7 gives 010; +5 gives 101. The leading bit tells the sign.
            if (nb) bw.put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1), nb);
        }
        // Cleared after the whole row, since every sample of a first row needs the special
        // prediction.
        first = false;
    }
    // The last interval is still in the writer. Without restarts out is empty and this is the
    // whole scan.
    bw.flush();
    s.insert(s.end(), out.begin(), out.end());
    s.insert(s.end(), data.begin(), data.begin() + long(bw.pos()));
    s.insert(s.end(), {0xff, 0xd9});
    return s;
}

TEST(Lossless, EveryPredictorGivesTheSamplesBack) {
    const int w = 29, h = 13;
    const auto rgb = jcltest::makePicture(Picture::Scene, w, h, 3, 2);
    std::vector<uint8_t> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[i * 3 + 1];
    struct Case {
        int predictor, pt, restart;
    };
    // Each of the seven predictors once, then one with a shift of 2 and one with a restart every
    // two rows. The interval has to be a multiple of w, because losslessStream treats a restart as
    // the beginning of a row.
    for (const Case c : {Case{1, 0, 0}, Case{2, 0, 0}, Case{3, 0, 0}, Case{4, 0, 0}, Case{5, 0, 0}, Case{6, 0, 0},
                         Case{7, 0, 0}, Case{4, 2, 0}, Case{7, 0, 2 * w}}) {
        SCOPED_TRACE(::testing::Message()
                     << "predictor " << c.predictor << " shift " << c.pt << " restart " << c.restart);
        const auto s = losslessStream(grey, w, h, c.predictor, c.pt, c.restart);
        CJPEGDecoder dec;
        const auto d = jcltest::decodeOurs(dec, s, JC_RGB, 3, 3);
        ASSERT_EQ(d.headerRc, JPEG_OK);
        ASSERT_EQ(d.dataRc, JPEG_OK);
        EXPECT_EQ(dec.Mode(), JPEG_LOSSLESS);
        // The single component is asked for as RGB and its first byte compared, without tolerance.
        // A shift loses the low bits: with 2, a sample of 203 is coded as 50 and comes back as
        // 200.
        for (size_t i = 0; i < grey.size(); ++i)
            ASSERT_EQ(d.pixels[i * 3], (grey[i] >> c.pt) << c.pt) << "sample " << i;
    }
}

// Every prefix and single-byte change of a few seed streams: whatever the
// result, nothing is written past the destination (the canary stays) and
// the decoder returns.
TEST(Damage, TruncationsAndMutationsStayInsideTheDestination) {
    struct Seed {
        const char* name;
        std::vector<uint8_t> stream;
    };
    // At 24x20 the 16-pixel MCUs are cut off at the right or the bottom, so the seeds also take
    // the paths that clip blocks to the picture.
    const auto px = pictureFor(JCS_RGB, 24, 20);
    jclpeer::EncodeOptions prog;
    prog.progressive = true;
    prog.sampling = 2;
    prog.restartInterval = 2;
    jclpeer::EncodeOptions rst;
    rst.restartInterval = 1;
    rst.sampling = 1;
    const std::vector<Seed> seeds = {
        {"ours 4:2:0", ourStream(24, 20, JS_420)},
        {"ours 4:4:4 with restarts", ourStream(24, 20, JS_444, 2)},
        {"peer progressive", jclpeer::encode(px.data(), 24, 20, JCS_RGB, prog)},
        {"peer 4:2:2 with restarts", jclpeer::encode(px.data(), 24, 20, JCS_RGB, rst)},
    };
    // Shared by all runs, so state left by a damaged stream is carried into the next one as far as
    // Clean and Reset let it.
    CJPEGDecoder dec;
    const size_t image = 24 * 20 * 4, canary = 64;
    std::vector<uint8_t> dst(image + canary);
    auto run = [&](const std::vector<uint8_t>& s) {
        // Renewed for each run, so a failure belongs to the stream just decoded.
        std::memset(dst.data() + image, 0xc5, canary);
        dec.Clean();
        dec.Reset();
        dec.SetSource(s.data(), s.size());
        int w = 0, h = 0, n = 0;
        // Streams whose header is refused or whose component count has changed end here. The
        // result of ReadData is ignored on purpose: an error and a wrong picture are both
        // acceptable.
        if (dec.ReadHeader(&w, &h, &n, nullptr, nullptr, nullptr) == JPEG_OK && n == 3) {
            // The destination is the seed's frame; another frame is refused.
            dec.SetDestination(dst.data(), 24 * 4, 24, 20, 3, JC_BGR, 8, 4);
            dec.ReadData();
        }
        for (size_t i = image; i < dst.size(); ++i)
            if (dst[i] != 0xc5) return false;
        return true;
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        // The unchanged seed must pass first; otherwise a failure below would say nothing about
        // the damage.
        ASSERT_TRUE(run(seed.stream));
        for (size_t len = 0; len < seed.stream.size(); ++len) {
            // A vector of exactly len bytes, starting with the empty stream at len 0.
            std::vector<uint8_t> cut(seed.stream.begin(), seed.stream.begin() + long(len));
            ASSERT_TRUE(run(cut)) << "cut to " << len;
        }
        auto m = seed.stream;
        for (size_t i = 0; i < m.size(); ++i) {
            const uint8_t orig = m[i];
            // All bits flipped, the next value (0xff wraps to 0), and the two extremes. 0xff
            // matters most in the scan data, where it can turn the following byte into a marker.
            for (uint8_t v : {uint8_t(orig ^ 0xff), uint8_t(orig + 1), uint8_t(0), uint8_t(0xff)}) {
                m[i] = v;
                ASSERT_TRUE(run(m)) << "byte " << i << " set to " << int(v);
            }
            // Put back before moving on, so that a stream differs from its seed in at most one
            // byte.
            m[i] = orig;
        }
    }
}

}  // namespace
