#include "FlatJpeg.h"

#include <cstdio>  // before jpeglib.h, which names FILE
#include <jpeglib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumra::testing {

std::string FlatJpeg::bytes() const {
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* written = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &written, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 85, TRUE);
    const int lumaSampling = chroma == Chroma::Full ? 1 : 2;
    compress.comp_info[0].h_samp_factor = lumaSampling;
    compress.comp_info[0].v_samp_factor = lumaSampling;
    jpeg_scan_info perComponent[3] = {};
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&compress);
    } else if (scans == Scans::OnePerComponent) {
        for (int i = 0; i < 3; ++i) {
            perComponent[i] = {.comps_in_scan = 1, .component_index = {i}, .Ss = 0, .Se = 63, .Ah = 0, .Al = 0};
        }
        compress.scan_info = perComponent;
        compress.num_scans = 3;
    }
    jpeg_start_compress(&compress, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 128);
    JSAMPROW rows[1] = {row.data()};
    while (compress.next_scanline < compress.image_height) {
        jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(written, &std::free);
    return std::string(reinterpret_cast<const char*>(written), size);
}

} // namespace lumra::testing
