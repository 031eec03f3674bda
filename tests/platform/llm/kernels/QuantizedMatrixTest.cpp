/*
 * Checks the 4-bit matrix products, the half-float conversions and the attention's vector loops
 * against slow references or portable versions. randomMatrix keeps each drawn matrix twice, as
 * plain numbers and as packed bytes: the library gets the bytes and shape through view() and
 * fromMLX, while referenceDot works from the numbers, so a layout mistake surfaces as a wrong
 * product. Tests that loop over supportedPaths() keep a ForcedPath alive around the calls they
 * compare. Products are held to an error bound against the reference, but to exact equality when
 * the same path is merely run in another arrangement: batched, merged, interleaved or on another
 * pool size.
 */
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/HalfRows.hpp"
#include "platform/llm/model/Linear.hpp"
#include "tests/platform/llm/kernels/KernelPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::platform::llm {
namespace {

// ---- A checkpoint matrix in the on-disk layout, and a float reference kept apart from the
// ---- library: its own half decoding, the dequantisation rule as written, double sums.

double decodeHalf(std::uint16_t bits, HalfType type) {
    // A bf16 is the upper half of a 32-bit float, so shifting it up and copying the bits is exact:
    // 0xC040 becomes 0xC0400000, which is -3.0. Any other type falls through to the f16 decoding,
    // so f32 values must not be passed in; putScale returns before it would do so.
    if (type == HalfType::bf16) {
        std::uint32_t word = static_cast<std::uint32_t>(bits) << 16;
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }
    const int sign = bits >> 15;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    // Exponent 0 marks a subnormal, with no implicit leading one. Otherwise 0xC100 gives sign 1,
    // exponent 16, mantissa 256, hence 1.25 × 2 negated, -2.5. Exponent 31 has no branch of its
    // own, so callers must pass finite values.
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24)
                                           : std::ldexp(1.0 + mantissa / 1024.0, exponent - 15);
    return sign ? -magnitude : magnitude;
}

// One matrix in two forms that must stay in step: q, scale and bias as numbers for the reference,
// and the byte buffers for the library. randomMatrix fills both from the same draws.
struct MlxMatrix {
    int rows = 0;
    int cols = 0;
    int groupSize = 64;
    HalfType type = HalfType::bf16;
    std::vector<int> q;              // rows × cols, 0..15
    std::vector<double> scale, bias; // rows × cols/groupSize, the exact stored values
    // The three tensors, each starting `misalign` bytes into its buffer.
    std::vector<std::byte> weightBytes, scaleBytes, biasBytes;
    // Offsets of 1 to 3 put the 2- and 4-byte values at addresses that do not suit their type, so
    // code that assumes alignment is exercised.
    int misalign = 0;

    // The view borrows pointers into this object's buffers, so the matrix must outlive every use
    // of the view and its buffers must not be resized meanwhile.
    QuantizedMatrixView view() const {
        QuantizedMatrixView v;
        v.packedWeights = weightBytes.data() + misalign;
        v.scales = scaleBytes.data() + misalign;
        v.biases = biasBytes.data() + misalign;
        v.scaleType = type;
        v.rows = rows;
        v.cols = cols;
        v.groupSize = groupSize;
        v.bits = 4;
        return v;
    }
    // Groups are numbered row by row. With 128 columns in groups of 64, row 2 and column 70 use
    // group 2 × 2 + 1 = 5 and nibble 2 × 128 + 70 = 326.
    double weight(int r, int c) const {
        const std::size_t g = static_cast<std::size_t>(r) * (cols / groupSize) + c / groupSize;
        return scale[g] * q[static_cast<std::size_t>(r) * cols + c] + bias[g];
    }
};

// A 16-bit value of moderate size (|v| in about [2^-9, 2^-3]) in the given format.
std::uint16_t randomHalfBits(std::mt19937& rng, HalfType type) {
    std::uniform_int_distribution<int> sign(0, 1);
    // The bits are drawn field by field: bf16 has its exponent at bit 7 with bias 127, f16 at bit
    // 10 with bias 15. The ranges 118 to 124 and 6 to 12 exclude zero, subnormals, infinity and
    // NaN, which keeps decodeHalf within its domain.
    if (type == HalfType::bf16) {
        std::uniform_int_distribution<int> exponent(127 - 9, 127 - 3), mantissa(0, 127);
        return static_cast<std::uint16_t>((sign(rng) << 15) | (exponent(rng) << 7) | mantissa(rng));
    }
    std::uniform_int_distribution<int> exponent(15 - 9, 15 - 3), mantissa(0, 1023);
    return static_cast<std::uint16_t>((sign(rng) << 15) | (exponent(rng) << 10) | mantissa(rng));
}

// Writes one scale or bias at the given index behind the misalign bytes and hands back in value
// the exact number stored, so the reference carries no conversion error of its own. The buffer
// must already have its full size.
void putScale(std::vector<std::byte>& out, std::size_t index, int misalign, HalfType type,
              std::mt19937& rng, double& value) {
    if (type == HalfType::f32) {
        std::uniform_real_distribution<float> d(-0.1f, 0.1f);
        const float f = d(rng);
        // memcpy because the destination may not be aligned for a float.
        std::memcpy(out.data() + misalign + index * 4, &f, 4);
        value = f;
        return;
    }
    const std::uint16_t bits = randomHalfBits(rng, type);
    // Little-endian, as the file stores it.
    out[misalign + index * 2] = static_cast<std::byte>(bits & 0xFF);
    out[misalign + index * 2 + 1] = static_cast<std::byte>(bits >> 8);
    value = decodeHalf(bits, type);
}

// The seed fixes the whole matrix. cols must be a multiple of both 8 and groupSize, since the
// divisions below would otherwise drop the trailing columns.
MlxMatrix randomMatrix(int rows, int cols, HalfType type, int misalign, std::uint32_t seed,
                       int groupSize = 64) {
    std::mt19937 rng(seed);
    MlxMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.type = type;
    m.groupSize = groupSize;
    m.misalign = misalign;
    // A 33 × 192 matrix in groups of 64 has 33 × 3 = 99 groups, so its scales take 198 bytes as
    // halves, plus the misalign bytes.
    const std::size_t groups = static_cast<std::size_t>(rows) * (cols / groupSize);
    const std::size_t scaleSize = type == HalfType::f32 ? 4 : 2;
    m.q.resize(static_cast<std::size_t>(rows) * cols);
    std::uniform_int_distribution<int> nibble(0, 15);
    for (auto& v : m.q)
        v = nibble(rng);
    // Pack as the converter does: word w of a row ORs q[8w+j] << 4j, stored little-endian.
    m.weightBytes.assign(misalign + static_cast<std::size_t>(rows) * cols / 2, std::byte{0xAA});
    for (int r = 0; r < rows; ++r) {
        for (int w = 0; w < cols / 8; ++w) {
            // Nibbles 0, 1, ..., 7 give the word 0x76543210, stored as bytes 0x10, 0x32, 0x54,
            // 0x76. The even column of each pair therefore lands in the low nibble.
            std::uint32_t word = 0;
            for (int j = 0; j < 8; ++j) {
                word |=
                    static_cast<std::uint32_t>(m.q[static_cast<std::size_t>(r) * cols + 8 * w + j])
                    << (4 * j);
            }
            // Rows follow each other without padding: with 64 columns, word 2 of row 1 starts at
            // byte (8 + 2) × 4 = 40 after the misalign bytes.
            const std::size_t at = misalign + (static_cast<std::size_t>(r) * (cols / 8) + w) * 4;
            for (int b = 0; b < 4; ++b)
                m.weightBytes[at + b] = static_cast<std::byte>((word >> (8 * b)) & 0xFF);
        }
    }
    // Sized before the loop because putScale writes in place. The leading misalign bytes lie in
    // front of the view and carry no data.
    m.scaleBytes.assign(misalign + groups * scaleSize, std::byte{0});
    m.biasBytes.assign(misalign + groups * scaleSize, std::byte{0});
    m.scale.resize(groups);
    m.bias.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        putScale(m.scaleBytes, g, misalign, type, rng, m.scale[g]);
        putScale(m.biasBytes, g, misalign, type, rng, m.bias[g]);
    }
    return m;
}

// The count may cover several tokens laid end to end; callers then pass tokens × cols.
std::vector<float> randomInputs(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<float> x(count);
    for (auto& v : x)
        v = d(rng);
    // A few outliers, as real activations have: they set the int8 step of their group.
    for (std::size_t i = 0; i < count; i += 97)
        x[i] *= 8.0f;
    return x;
}

struct Reference {
    double value;
    double bound; // the stated worst case of the int8 rounding of x, plus float summation slack
};

// The bound of QuantizedMatrix.hpp computed from the stored values: per group of 64 inputs,
// max|x|/254 times Σ|scale·q|, plus 2e-5 of the magnitude of every summed term.
Reference referenceDot(const MlxMatrix& m, int r, const float* x) {
    // Three sums run in double: the product itself, the worst int8 rounding, and the size of all
    // summed terms, which scales the float slack.
    double value = 0, rounding = 0, magnitude = 0;
    // The walk is in blocks of 64 inputs even when the weights are grouped by 128, because the
    // bound is stated per 64 inputs. Two blocks then share one scale: with groupSize 128, g0 = 128
    // and g0 = 192 both map to group 1 of the row.
    for (int g0 = 0; g0 < m.cols; g0 += 64) {
        double maxAbs = 0, scaleQMass = 0, absSum = 0;
        const std::size_t g =
            static_cast<std::size_t>(r) * (m.cols / m.groupSize) + g0 / m.groupSize;
        for (int c = g0; c < g0 + 64; ++c) {
            value += m.weight(r, c) * x[c];
            maxAbs = std::max(maxAbs, std::fabs(double(x[c])));
            const double sq = std::fabs(m.scale[g] * m.q[static_cast<std::size_t>(r) * m.cols + c]);
            scaleQMass += sq;
            magnitude += sq * std::fabs(x[c]);
            absSum += std::fabs(x[c]);
        }
        // The int8 step of a block is maxAbs / 127, and rounding errs by at most half a step,
        // maxAbs / 254. With maxAbs 2.54 each input is off by up to 0.01, multiplied by its
        // |scale·q|.
        rounding += maxAbs / 254.0 * scaleQMass;
        // The bias enters only the float slack and not the rounding term, so the bound leaves no
        // room for a bias multiplied by a sum of rounded inputs.
        magnitude += std::fabs(m.bias[g]) * absSum;
    }
    return {value, rounding + 2e-5 * (magnitude + rounding)};
}

// ---- Paths

struct Shape {
    int rows;
    int cols;
    HalfType type;
    int groupSize;
};

// Row counts such as 17, 33 and 65 are one past a multiple of 16, and others stay below 16, so
// partial row blocks occur. Each width is a multiple of its group size, as fromMLX demands; the
// 128 group and the f32 scales appear once each.
const Shape kShapes[] = {
    {1, 64, HalfType::bf16, 64},   {7, 128, HalfType::f16, 64},    {33, 192, HalfType::bf16, 64},
    {65, 320, HalfType::f16, 64},  {17, 2048, HalfType::bf16, 64}, {9, 256, HalfType::f32, 64},
    {5, 384, HalfType::bf16, 128}, {3, 1088, HalfType::f16, 64},
};

std::string describe(const Shape& s, int misalign, KernelPath p) {
    return std::to_string(s.rows) + "x" + std::to_string(s.cols) + " group " +
           std::to_string(s.groupSize) + " type " + std::to_string(static_cast<int>(s.type)) +
           " offset " + std::to_string(misalign) + " path " + kernelPathName(p);
}

TEST(QuantizedMatrix, matVecOfEveryPathStaysWithinTheStatedBoundOfTheFloatReference) {
    ThreadPool pool(3);
    int seed = 1;
    for (const Shape& s : kShapes) {
        for (int misalign = 1; misalign <= 3; ++misalign) {
            // Separate seeds for matrix and input, advancing across shapes and offsets, so no two
            // combinations repeat the same data.
            const MlxMatrix m = randomMatrix(s.rows, s.cols, s.type, misalign, seed++, s.groupSize);
            const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
            ASSERT_EQ(matrix.rows(), s.rows);
            ASSERT_EQ(matrix.cols(), s.cols);
            const std::vector<float> x = randomInputs(s.cols, seed++);
            for (KernelPath p : supportedPaths()) {
                SCOPED_TRACE(describe(s, misalign, p));
                // Must be in scope before matVec and live until it returns; leaving the scope
                // restores the best path.
                ForcedPath forced(p);
                // Starting from NaN makes a row that was never written fail, since a comparison
                // with NaN does not hold.
                std::vector<float> y(s.rows, NAN);
                matrix.matVec(x.data(), y.data(), pool);
                for (int r = 0; r < s.rows; ++r) {
                    const Reference ref = referenceDot(m, r, x.data());
                    ASSERT_NEAR(y[r], ref.value, ref.bound) << "row " << r;
                }
            }
        }
    }
}

// Inputs that are integers up to 127 with 127 present in every group quantise without rounding,
// so every path must then agree with the reference to float precision: a wrong step, scale,
// nibble order or bias term cannot hide inside the rounding bound.
TEST(QuantizedMatrix, everyPathIsExactWhenTheInputsNeedNoRounding) {
    ThreadPool pool(2);
    const int rows = 13, cols = 640;
    const MlxMatrix m = randomMatrix(rows, cols, HalfType::bf16, 2, 77);
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-127, 127);
    std::vector<float> x(cols);
    // Each group holds -127 × 0.25 = -31.75, so its step is 31.75 / 127 = 0.25 and every input is
    // a whole number of steps. Without the fixed entry at column 13 a group's largest value could
    // be 120 × 0.25, and the step would no longer divide the inputs.
    for (int c = 0; c < cols; ++c)
        x[c] = static_cast<float>(c % 64 == 13 ? -127 : d(rng)) * 0.25f;
    for (KernelPath p : supportedPaths()) {
        SCOPED_TRACE(kernelPathName(p));
        ForcedPath forced(p);
        std::vector<float> y(rows);
        matrix.matVec(x.data(), y.data(), pool);
        for (int r = 0; r < rows; ++r) {
            // The row has 640 / 64 = 10 groups, which is where the factor 10 in the bias index
            // below comes from.
            double value = 0, magnitude = 0;
            for (int c = 0; c < cols; ++c) {
                value += m.weight(r, c) * x[c];
                // The bias part is added on its own because scale·q and bias can cancel: the
                // weight is then tiny while the terms actually summed, and their float error, are
                // not.
                magnitude +=
                    std::fabs(m.weight(r, c) * x[c]) + std::fabs(m.bias[r * 10 + c / 64] * x[c]);
            }
            ASSERT_NEAR(y[r], value, 1e-5 * magnitude) << "row " << r;
        }
    }
}

TEST(QuantizedMatrix, matMulRowsEqualMatVecAndTheReferenceForOneToSeventeenTokens) {
    ThreadPool pool(4);
    const int rows = 37, cols = 448;
    const MlxMatrix m = randomMatrix(rows, cols, HalfType::f16, 3, 11);
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
    // One buffer serves all token counts: a batch of n reads the first n rows of it, so its
    // results can be compared with the same single products.
    const std::vector<float> x = randomInputs(static_cast<std::size_t>(17) * cols, 12);
    for (KernelPath p : supportedPaths()) {
        ForcedPath forced(p);
        // Recomputed under each forced path, because exact equality is asked only within a path;
        // different paths may round differently.
        std::vector<std::vector<float>> single(17, std::vector<float>(rows));
        for (int t = 0; t < 17; ++t)
            matrix.matVec(x.data() + t * cols, single[t].data(), pool);
        // Running through every count up to 17 also meets the batches that leave a remainder,
        // whatever number of tokens a kernel takes at once.
        for (int n = 1; n <= 17; ++n) {
            SCOPED_TRACE(std::string(kernelPathName(p)) + " n=" + std::to_string(n));
            std::vector<float> y(static_cast<std::size_t>(n) * rows, NAN);
            matrix.matMul(x.data(), n, y.data(), pool);
            for (int t = 0; t < n; ++t) {
                for (int r = 0; r < rows; ++r) {
                    // The output is ordered by token, then row: with 37 rows, token 2 and row 5
                    // sit at 79.
                    const float got = y[static_cast<std::size_t>(t) * rows + r];
                    ASSERT_EQ(got, single[t][r]) << "token " << t << " row " << r;
                    const Reference ref = referenceDot(m, r, x.data() + t * cols);
                    // Equality with matVec alone would pass if both were wrong in the same way, so
                    // the batch is held to the reference as well.
                    ASSERT_NEAR(got, ref.value, ref.bound) << "token " << t << " row " << r;
                }
            }
        }
    }
}

TEST(QuantizedMatrix, resultDoesNotDependOnThePoolSize) {
    // 301 rows are 18 blocks of 16 and 13 left over, so the work does not divide evenly among
    // eight threads.
    const MlxMatrix m = randomMatrix(301, 256, HalfType::bf16, 1, 21);
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
    const std::vector<float> x = randomInputs(256, 22);
    ThreadPool one(1), many(8);
    std::vector<float> a(301), b(301);
    matrix.matVec(x.data(), a.data(), one);
    matrix.matVec(x.data(), b.data(), many);
    // Exact, not approximate: a row's value may not depend on which slice of the rows it was
    // computed in.
    EXPECT_EQ(a, b);
}

// ---- Several matrices over one input in one pool round (q/k/v, gate/up).

// Row counts that are not multiples of the kernels' row block, so pool ranges straddle the end
// of one matrix and the start of the next; a guard after each output catches a write past it.
TEST(QuantizedMatrix, severalProductsInOneRoundEqualTheSeparateProductsExactly) {
    const int cols = 320;
    const int rowCounts[] = {37, 5, 16, 21};
    std::vector<MlxMatrix> sources;
    std::vector<QuantizedMatrix> matrices;
    for (int i = 0; i < 4; ++i) {
        // Formats alternate and the byte offset runs from 0 to 3, so neighbours within one round
        // differ in both.
        sources.push_back(
            randomMatrix(rowCounts[i], cols, i % 2 ? HalfType::f16 : HalfType::bf16, i, 40 + i));
        matrices.push_back(QuantizedMatrix::fromMLX(sources.back().view()));
    }
    const std::vector<float> x = randomInputs(static_cast<std::size_t>(9) * cols, 45);
    constexpr float kGuard = -12345.0f;
    for (unsigned threads : {1u, 3u, 8u}) {
        ThreadPool pool(threads);
        for (KernelPath p : supportedPaths()) {
            ForcedPath forced(p);
            for (int n : {1, 2, 5, 9}) {
                SCOPED_TRACE(testing::Message()
                             << kernelPathName(p) << " threads " << threads << " n " << n);
                std::vector<std::vector<float>> merged(4), separate(4);
                std::vector<QuantizedProduct> products;
                for (int i = 0; i < 4; ++i) {
                    const std::size_t size = static_cast<std::size_t>(n) * rowCounts[i];
                    // Eight guard values follow the n × rows results, so that a write past the end
                    // changes something that can be checked.
                    merged[i].assign(size + 8, kGuard);
                    separate[i].assign(size, NAN);
                    matrices[i].matMul(x.data(), n, separate[i].data(), pool);
                    // The pointers into matrices stay valid because that vector is complete by
                    // now; adding to it after this point could move its elements.
                    products.push_back({&matrices[i], merged[i].data()});
                }
                QuantizedMatrix::matMulSeveral(products, x.data(), n, pool);
                for (int i = 0; i < 4; ++i) {
                    const std::size_t size = separate[i].size();
                    // An element the merged round skipped still holds the guard value and fails
                    // here too.
                    for (std::size_t j = 0; j < size; ++j) {
                        ASSERT_EQ(merged[i][j], separate[i][j])
                            << "matrix " << i << " element " << j;
                    }
                    for (std::size_t j = size; j < merged[i].size(); ++j) {
                        ASSERT_EQ(merged[i][j], kGuard)
                            << "matrix " << i << " wrote past its output";
                    }
                }
            }
        }
    }
}

TEST(QuantizedMatrix, severalProductsRefuseMatricesOfDifferentWidths) {
    ThreadPool pool(2);
    const QuantizedMatrix narrow =
        QuantizedMatrix::fromMLX(randomMatrix(4, 128, HalfType::bf16, 0, 50).view());
    const QuantizedMatrix wide =
        QuantizedMatrix::fromMLX(randomMatrix(4, 192, HalfType::bf16, 0, 51).view());
    // x is long enough for the wider matrix. The outputs start as NaN so that any computed row
    // would be visible after the refusal.
    std::vector<float> x(192, 1.0f), a(4, NAN), b(4, NAN);
    const QuantizedProduct products[] = {{&narrow, a.data()}, {&wide, b.data()}};
    try {
        QuantizedMatrix::matMulSeveral(products, x.data(), 1, pool);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        // The message has to name both widths, which is why the exception is caught by hand
        // instead of with EXPECT_THROW.
        EXPECT_NE(std::string(e.what()).find("128"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("192"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::isnan(a[0]) && std::isnan(b[0])) << "nothing is computed before the check";
}

// ---- Layout facts, each with a fixture that shows its fault.

TEST(QuantizedMatrix, lowNibbleIsTheEvenColumnAndEachGroupHasItsOwnScale) {
    // One row, two groups; bytes 0x10, 0x32, ... so columns read 0, 1, 2, ..., 15, 0, 1, ...
    std::vector<std::byte> weights(1 + 64);
    // For k = 0 the byte is 0 | 1 << 4 = 0x10, and k = 8 wraps round to 0x10 again. A reader that
    // swapped the nibbles would return 1.5 for column 0 instead of 0.5.
    for (int k = 0; k < 64; ++k) {
        const int even = (2 * k) % 16, odd = (2 * k + 1) % 16;
        weights[1 + k] = static_cast<std::byte>(even | (odd << 4));
    }
    // bf16: 1.0 = 0x3F80, 2.0 = 0x4000, 0.5 = 0x3F00, -3.0 = 0xC040; little-endian bytes.
    const std::vector<std::byte> scales{std::byte{0}, std::byte{0x80}, std::byte{0x3F},
                                        std::byte{0x00}, std::byte{0x40}};
    const std::vector<std::byte> biases{std::byte{0}, std::byte{0x00}, std::byte{0x3F},
                                        std::byte{0x40}, std::byte{0xC0}};
    // groupSize and bits keep the view's defaults; two scales for 128 columns correspond to groups
    // of 64.
    QuantizedMatrixView v;
    v.packedWeights = weights.data() + 1;
    v.scales = scales.data() + 1;
    v.biases = biases.data() + 1;
    v.scaleType = HalfType::bf16;
    v.rows = 1;
    v.cols = 128;
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(v);
    std::vector<float> row(128);
    matrix.dequantizeRow(0, row.data());
    for (int c = 0; c < 128; ++c) {
        // Column 65 has nibble 1 in the second group, 2 × 1 - 3 = -1. All these values are exact
        // in float, so plain equality is the right test.
        const float expected = c < 64 ? 1.0f * (c % 16) + 0.5f : 2.0f * (c % 16) - 3.0f;
        ASSERT_EQ(row[c], expected) << "column " << c;
        ASSERT_EQ(matrix.dequantized(0, c), expected) << "column " << c;
    }
}

TEST(QuantizedMatrix, dequantizedRowsFollowScaleTimesNibblePlusBias) {
    for (HalfType type : {HalfType::bf16, HalfType::f16, HalfType::f32}) {
        const MlxMatrix m = randomMatrix(9, 192, type, 3, 31);
        const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
        std::vector<float> row(192);
        for (int r = 0; r < 9; ++r) {
            matrix.dequantizeRow(r, row.data());
            for (int c = 0; c < 192; ++c) {
                // The reference is in double, the library result in float, hence a relative
                // tolerance; the 1e-3 adds an absolute floor of 1e-9 for weights close to zero.
                ASSERT_NEAR(row[c], m.weight(r, c), 1e-6 * (std::fabs(m.weight(r, c)) + 1e-3))
                    << "type " << static_cast<int>(type) << " row " << r << " col " << c;
                ASSERT_EQ(matrix.dequantized(r, c), row[c]);
            }
        }
    }
    const MlxMatrix m = randomMatrix(2, 64, HalfType::bf16, 0, 1);
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(m.view());
    // Row 2 and column 64 are the first indexes past the end of a 2 × 64 matrix, where an
    // off-by-one check would let them through.
    EXPECT_THROW(matrix.dequantized(2, 0), std::out_of_range);
    EXPECT_THROW(matrix.dequantized(0, 64), std::out_of_range);
}

TEST(QuantizedMatrix, f16SubnormalAndNegativeScalesAreDecodedExactly) {
    // Scales: smallest f16 subnormal (2^-24) and -2.5 (0xC100); biases 0 and 1.0 (0x3C00).
    std::vector<std::byte> weights(32 * 2, std::byte{0xFF}); // every nibble 15
    // With 64 columns each row is a single group, so the first half value belongs to row 0 and the
    // second to row 1.
    const std::vector<std::byte> scales{std::byte{0x01}, std::byte{0x00}, std::byte{0x00},
                                        std::byte{0xC1}};
    const std::vector<std::byte> biases{std::byte{0x00}, std::byte{0x00}, std::byte{0x00},
                                        std::byte{0x3C}};
    QuantizedMatrixView v;
    v.packedWeights = weights.data();
    v.scales = scales.data();
    v.biases = biases.data();
    v.scaleType = HalfType::f16;
    v.rows = 2;
    v.cols = 64;
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(v);
    // A decoder that flushed subnormals to zero would return 0 here.
    EXPECT_EQ(matrix.dequantized(0, 5), 15.0f * std::ldexp(1.0f, -24));
    EXPECT_EQ(matrix.dequantized(1, 63), 15.0f * -2.5f + 1.0f);
}

// ---- Views that cannot be used are refused with a message, never read.

TEST(QuantizedMatrix, refusesViewsItCannotUse) {
    const MlxMatrix good = randomMatrix(4, 128, HalfType::bf16, 0, 3);
    // spoil breaks an otherwise usable view, and mentions is text the refusal must contain, so a
    // view turned down for an unrelated reason does not pass.
    struct Case {
        const char* name;
        void (*spoil)(QuantizedMatrixView&);
        const char* mentions;
    };
    const Case cases[] = {
        {"null weights", [](QuantizedMatrixView& v) { v.packedWeights = nullptr; }, "weight"},
        {"null scales", [](QuantizedMatrixView& v) { v.scales = nullptr; }, "scales"},
        {"null biases", [](QuantizedMatrixView& v) { v.biases = nullptr; }, "biases"},
        {"8 bits", [](QuantizedMatrixView& v) { v.bits = 8; }, "8 位"},
        {"3 bits", [](QuantizedMatrixView& v) { v.bits = 3; }, "3 位"},
        {"group 32", [](QuantizedMatrixView& v) { v.groupSize = 32; }, "32"},
        {"cols not a multiple of the group", [](QuantizedMatrixView& v) { v.cols = 96; }, "96"},
        {"group 128 over 192 columns",
         [](QuantizedMatrixView& v) {
             // 192 is a multiple of 64 but not of 128, so the width must be checked against the
             // view's own group size. The buffers were built for 128 columns, so the refusal also
             // has to come before any weights are read.
             v.cols = 192;
             v.groupSize = 128;
         },
         "192"},
        {"no rows", [](QuantizedMatrixView& v) { v.rows = 0; }, "形状"},
        {"negative cols", [](QuantizedMatrixView& v) { v.cols = -64; }, "形状"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for every case, so that the faults do not add up.
        QuantizedMatrixView v = good.view();
        c.spoil(v);
        try {
            (void)QuantizedMatrix::fromMLX(v);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("量化矩阵"), std::string::npos) << e.what();
        }
    }
}

TEST(QuantizedMatrix, bestPathIsSupportedAndScalarCanAlwaysBeForced) {
    EXPECT_TRUE(isKernelPathSupported(bestKernelPath()));
    EXPECT_TRUE(isKernelPathSupported(KernelPath::scalar));
    {
        // The inner block ends the forcing before the check below, which expects the best path to
        // be active again.
        ForcedPath forced(KernelPath::scalar);
        EXPECT_EQ(activeKernelPath(), KernelPath::scalar);
    }
    EXPECT_EQ(activeKernelPath(), bestKernelPath());
    // Only paths this CPU lacks are tested for refusal; where both are supported the loop asserts
    // nothing.
    for (auto p : {KernelPath::avx2, KernelPath::avx512vnni}) {
        if (!isKernelPathSupported(p)) {
            EXPECT_THROW(setKernelPathForTesting(p), std::invalid_argument);
        }
    }
}

} // namespace
} // namespace quillora::platform::llm

namespace quillora::platform::llm {
namespace {

// The cache's half floats: the portable rounding against exact expectations at every edge
// (ties to even, subnormals, overflow, NaN), and the F16C rows against the portable rounding.
TEST(HalfRows, roundToNearestEvenAtEveryEdgeAndRowsAgreeWithThePortableConversion) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    // Halves near 1 are 1/1024 apart, so 1 + 3/2048 lies midway between 0x3C01 and 0x3C02 and goes
    // to the even one. 65520 lies midway between 65504 and 65536; the odd mantissa rounds up and
    // carries into the exponent, giving infinity.
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},              // rounds up to infinity
        {65519.0f, 0x7BFF},              // just below the tie
        {1.0f + 1.0f / 2048, 0x3C00},    // tie, even stays
        {1.0f + 3.0f / 2048, 0x3C02},    // tie, odd rounds up
        {std::ldexp(1.0f, -24), 0x0001}, // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000}, // tie to even zero
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},    // smallest normal
        {std::ldexp(1023.5f, -24), 0x0400}, // subnormal rounding into the normals
        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
        // Every finite half and infinity comes back unchanged.
        EXPECT_EQ(floatToHalf(halfToFloat(c.out)), c.out) << c.in;
    }
    // NaN is checked by its fields: all exponent bits set and a nonzero mantissa, because a zero
    // mantissa would mean infinity. The exact payload is left open.
    EXPECT_EQ(floatToHalf(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(floatToHalf(NAN) & 0x03FF, 0);

    std::mt19937 rng(9);
    std::uniform_int_distribution<std::uint32_t> bits;
    // 4099 = 512 × 8 + 3, so a loop that converts eight at a time also has a tail of three to
    // handle.
    std::vector<float> in(4099);
    for (auto& v : in) {
        do {
            // The masks fix the top three exponent bits at 011 and leave the sign and the rest
            // random. The exponent field runs from 96 to 127, magnitudes from 2^-31 to just under
            // 2, which covers results that round to zero, subnormals and normals.
            const std::uint32_t b = (bits(rng) & 0x8FFFFFFFu) | 0x30000000u; // |v| up to 2^33
            std::memcpy(&v, &b, 4);
        } while (std::isnan(v));
    }
    std::vector<std::uint16_t> rows(in.size());
    floatsToHalves(in.data(), rows.data(), in.size());
    std::vector<float> back(in.size());
    halvesToFloats(rows.data(), back.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(rows[i], floatToHalf(in[i])) << in[i];
        ASSERT_EQ(back[i], halfToFloat(rows[i])) << rows[i];
    }
}

// gate and up stored with alternating row blocks compute, row for row, what the two matrices
// compute apart.
TEST(QuantizedMatrix, interleavedPairEqualsBothMatricesApart) {
    ThreadPool pool(3);
    const MlxMatrix gate = randomMatrix(64, 192, HalfType::bf16, 1, 61);
    const MlxMatrix up = randomMatrix(64, 192, HalfType::bf16, 2, 62);
    const QuantizedMatrix a = QuantizedMatrix::fromMLX(gate.view());
    const QuantizedMatrix b = QuantizedMatrix::fromMLX(up.view());
    const QuantizedMatrix both = QuantizedMatrix::interleaved(gate.view(), up.view());
    ASSERT_EQ(both.rows(), 128);
    const std::vector<float> x = randomInputs(3 * 192, 63);
    for (KernelPath p : supportedPaths()) {
        ForcedPath forced(p);
        std::vector<float> ya(3 * 64), yb(3 * 64), yboth(3 * 128);
        a.matMul(x.data(), 3, ya.data(), pool);
        b.matMul(x.data(), 3, yb.data(), pool);
        both.matMul(x.data(), 3, yboth.data(), pool);
        for (int t = 0; t < 3; ++t) {
            for (int r = 0; r < 64; ++r) {
                // Blocks of 16 rows alternate, gate first. Row 37 is pair 2, j 5: gate's result is
                // at 2 × 32 + 5 = 69 and up's sixteen further on, at 85.
                const int pair = r / 16, j = r % 16;
                ASSERT_EQ(yboth[t * 128 + pair * 32 + j], ya[t * 64 + r]) << kernelPathName(p);
                ASSERT_EQ(yboth[t * 128 + pair * 32 + 16 + j], yb[t * 64 + r]) << kernelPathName(p);
            }
        }
    }
    // The pair shares one input, so widths of 192 and 128 cannot be combined.
    EXPECT_THROW(QuantizedMatrix::interleaved(gate.view(),
                                              randomMatrix(64, 128, HalfType::bf16, 0, 64).view()),
                 std::invalid_argument);
}

} // namespace
} // namespace quillora::platform::llm

namespace quillora::platform::llm {
namespace {

// The attention's float loops on this CPU (vector where it can) against the portable loops.
TEST(VectorOps, dotAndWeightedSumAgreeWithThePortableLoops) {
    std::mt19937 rng(17);
    std::normal_distribution<float> d(0.0f, 1.0f);
    // Lengths just below, at and just above 8, 32 and 128 reach both whole vector blocks and the
    // leftover elements.
    for (int n : {1, 7, 8, 31, 32, 33, 64, 128, 129, 300}) {
        std::vector<float> a(n), b(n), out(n), reference(n);
        for (int i = 0; i < n; ++i) {
            a[i] = d(rng);
            b[i] = d(rng);
            // Both buffers start with the same values because addScaled adds to what is already
            // there.
            out[i] = reference[i] = d(rng);
        }
        // The tolerance follows the sum of |a·b| and not the result, since positive and negative
        // terms may cancel to almost zero while their rounding errors remain.
        double magnitude = 0;
        for (int i = 0; i < n; ++i)
            magnitude += std::fabs(a[i] * b[i]);
        EXPECT_NEAR(dot(a.data(), b.data(), n), dotPortable(a.data(), b.data(), n),
                    1e-6 * magnitude + 1e-7)
            << "n " << n;
        addScaled(out.data(), a.data(), 0.37f, n);
        addScaledPortable(reference.data(), a.data(), 0.37f, n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(out[i], reference[i], 1e-6f * (std::fabs(reference[i]) + 1.0f)) << n;
    }
}

} // namespace
} // namespace quillora::platform::llm
