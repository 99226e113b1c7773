#pragma once
// Every user-facing failure text of the program, in one place. Each function
// takes the cause (the operating system's or the library's own words) and
// returns the final text, ready to be returned from a command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantilo::msg {

using Text = Unexpected<Failure>;

// Files and folders.
Text file_not_found(std::string_view path);         // "文件不存在: {}"
Text file_open(std::string_view cause);             // "无法打开文件: {}"
Text file_read(std::string_view cause);             // "读取文件失败: {}"
Text file_metadata(std::string_view cause);         // "读取文件信息失败: {}"
Text file_create(std::string_view cause);           // "创建文件失败: {}"
Text output_dir_create(std::string_view cause);     // "创建输出目录失败: {}"
Text export_file_metadata(std::string_view cause);  // "读取导出文件信息失败: {}"
Text output_file_metadata(std::string_view cause);  // "读取输出文件信息失败: {}"
Text folder_read(std::string_view cause);           // "读取文件夹失败: {}"

// Decoding and inspection.
Text format_unrecognised();                  // "无法识别图片格式"
Text format_detect(std::string_view cause);  // "无法识别图片格式: {}"
Text decode(std::string_view cause);         // "图片解码失败: {}"
Text dimensions(std::string_view cause);     // "读取图片尺寸失败: {}"

// Encoding.
Text png_encode(std::string_view cause);   // "PNG 编码失败: {}"
Text jpeg_encode(std::string_view cause);  // "JPEG 编码失败: {}"
Text webp_encode(std::string_view cause);  // "WebP 编码失败: {}"
Text gif_encode(std::string_view cause);   // "GIF 编码失败: {}"
Text bmp_encode(std::string_view cause);   // "BMP 编码失败: {}"
Text tiff_encode(std::string_view cause);  // "TIFF 编码失败: {}"

// Geometry.
Text crop_size_zero();                         // "裁剪区域宽高必须大于 0"
Text crop_out_of_bounds();                     // "裁剪区域超出图片边界"
Text target_size_invalid();                    // "目标宽高必须为正整数"
Text slice_region_invalid();                   // "切片区域无效"
Text image_too_large(std::string_view cause);  // "图片尺寸过大: {}"

// Configuration.
Text config_read(std::string_view cause);       // "读取配置文件失败: {}"
Text config_damaged(std::string_view cause);    // "配置文件解析失败，已备份: {}"
Text config_serialise(std::string_view cause);  // "配置序列化失败: {}"
Text config_write(std::string_view cause);      // "写入配置文件失败: {}"

// Batch slice export.
Text slice_name_outside(std::string_view file_name);  // "切片文件名指向输出目录之外: {}"
// A name the system cannot create (on Windows: a device name such as NUL or
// a character such as ':'); Linux takes every name.
Text slice_name_unusable(std::string_view file_name);  // "切片文件名不能用于此系统: {}"
Text slice_too_large(std::string_view cause);          // "切片尺寸过大: {}"
// A slice not started because the batch was stopped (export.cancel, or a
// signal to vantilo-cli).
Text slice_cancelled();  // "已取消"

// Resampling.
Text resize_failed(std::string_view cause);  // "图片缩放失败: {}"

// The page's own data in the configuration folder's page/ (the shell's store.* operations).
Text page_data_read(std::string_view cause);    // "读取页面数据失败: {}"
Text page_data_write(std::string_view cause);   // "写入页面数据失败: {}"
Text page_data_remove(std::string_view cause);  // "删除页面数据失败: {}"
Text page_data_list(std::string_view cause);    // "列出页面数据失败: {}"
// Causes of our own for the texts above and below.
// "文件过大（{size} 字节，上限 {limit} MiB）"; `limit` in bytes, a whole number of MiB.
std::string cause_too_large(std::uint64_t size, std::uint64_t limit);
// "不是 UTF-8 文本（第 {} 字节无效）": the byte at `offset` (from 0), told counting from 1.
std::string cause_not_utf8(std::uint64_t offset);
std::string cause_not_regular_file();  // "不是普通文件"

// Layout files the user chose (the shell's layout.* operations).
Text layout_read(std::string_view cause);   // "读取布局文件失败: {}"
Text layout_write(std::string_view cause);  // "写入布局文件失败: {}"

// Images open in the window (the shell's document.* operations and its tile routes).
Text document_id(std::string_view cause);    // "无法生成文档编号: {}"
Text document_unknown(std::string_view id);  // "unknown document: {}"
// "pixel (x, y) is outside the W × H image"
Text pixel_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// "document {id} has no level {level} (levels 0 to {last})"
std::string document_no_level(std::string_view id, std::uint32_t level, std::size_t level_count);
// "level {level} has no tile ({column}, {row}) (it has {columns} × {rows} tiles)"
std::string document_no_tile(std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t columns,
                             std::uint32_t rows);
// "region ({x}, {y}) {width} × {height} is outside the {image_width} × {image_height} image"
std::string document_region_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t image_width, std::uint32_t image_height);
// The tile routes' own malformed-path causes.
std::string route_malformed(std::string_view usage);           // "malformed path: expected {usage}"
std::string route_malformed_id(std::string_view segment);      // "malformed document id: \"{segment}\""
std::string route_malformed_number(std::string_view field,     // "malformed {field}: \"{segment}\" is not a
                                   std::string_view segment);  //  whole number from 0 to 4294967295"

// The window's start-up.
std::string interface_entry_missing(std::string_view entry);  // "the embedded interface has no {entry}"
std::string embedded_file_damaged(std::string_view key);      // "damaged embedded file {key}"

// Causes of the image readers, in their own words (English, as the
// libraries' causes beside them), and of the pixel budget.
std::string cause_format_undetermined();                                 // "The image format could not be determined"
std::string cause_format_unsupported(std::string_view format);           // "The image format {format} is not supported"
std::string cause_allocation_failed(std::uint64_t bytes);                // "memory allocation of {bytes} bytes failed"
std::string cause_no_pixels(std::uint32_t width, std::uint32_t height);  // "the image has no pixels ({w} x {h})"
// "an image of {w} x {h} pixels with {n} bytes per pixel exceeds the memory limit of {limit} bytes"
std::string cause_image_over_limit(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel,
                                   std::uint64_t limit);
// "a TIFF tile of {w} x {h} pixels exceeds the memory limit of {limit} bytes"
std::string cause_tiff_tile_over_limit(std::uint32_t width, std::uint32_t height, std::uint64_t limit);
// "a TIFF strip of {rows} rows exceeds the memory limit of {limit} bytes"
std::string cause_tiff_strip_over_limit(std::uint32_t rows, std::uint64_t limit);
// "more than {count} extension records before the first image"
std::string cause_gif_too_many_extensions(std::uint32_t count);
// "more than {count} chunks before the first animation frame"
std::string cause_webp_too_many_chunks(std::uint32_t count);
std::string cause_bmp_width(std::int64_t width);  // "invalid BMP width {width}"
// "truncated BMP pixel data: {declared} bytes declared, {present} present"
std::string cause_bmp_truncated(std::uint64_t declared, std::uint64_t present);
// "{w} × {h} 像素需要 {bytes} 字节，超过内存上限 {budget} 字节", or without `bytes`
// "{w} × {h} 像素所需的字节数超出 64 位整数范围"
std::string cause_over_pixel_budget(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> bytes,
                                    std::uint64_t budget);
std::string cause_resize_too_large(std::uint32_t width, std::uint32_t height);  // "结果尺寸 {w} × {h} 过大，内存不足"

// Causes of the configuration's backup copy.
std::string cause_cannot_open(std::string_view path);  // "cannot open {path}"
std::string cause_cannot_read(std::string_view path);  // "cannot read {path}"

// Saved slice templates (templates.json and the files they are exported to).
Text templates_read(std::string_view cause);   // "读取模板文件失败: {}"
Text templates_write(std::string_view cause);  // "写入模板文件失败: {}"
// A problem of the whole file: no template of it could be read.
std::string templates_damaged(std::string_view cause);  // "模板文件已损坏: {}"
// One template of a file skipped: "template {n} (\"{name}\"): {cause}", n counted from 1.
std::string template_skipped(std::uint64_t number, std::string_view name, std::string_view cause);
// Said before a store overwrites a file that did not read cleanly.
std::string templates_damaged_kept(std::string_view copy_path);  // "原模板文件未能完整读取，已另存为 {}"
Text template_name_taken(std::string_view name);                 // "已有同名模板: {}"
Text template_not_found(std::string_view name);                  // "没有这个模板: {}"
// Fixed rectangles made for another image size.
Text template_size_mismatch(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t template_width,
                            std::uint32_t template_height);  // "图片尺寸为 W×H，模板是为 W'×H' 的图片制作的"
Text template_grid(std::string_view cause);                  // "模板的网格无法用于这张图片: {}"

// The coordinates file written beside exported slices.
Text coordinates_write(std::string_view cause);             // "写入坐标文件失败: {}"
Text coordinates_name_outside(std::string_view file_name);  // "坐标文件名指向输出目录之外: {}"

}  // namespace vantilo::msg
