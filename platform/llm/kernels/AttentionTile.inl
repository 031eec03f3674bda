// The blocked attention of one tile, written once over a vector type V and included, inside an
// anonymous namespace, by AttentionTile_avx2.cpp and AttentionTile_avx512.cpp (each instance is
// private to its file, so the linker cannot hand one CPU the other's code).
//
// V provides: kLanes, kAccumulators (registers for accumulators), kMaxValueVectors, the type F,
// and load, store, set1, zero, add, mul, max, fmadd, exp (0 for −inf), widen (kLanes halves to
// floats) and keepVisible(s, visible, key) (−inf in lanes whose visible count is ≤ key).
//
// Scores are computed transposed, S[key][row]: the tile's queries are transposed once, so a key
// is a broadcast and each multiply-add serves a vector of rows; the softmax's running maximum and
// sum of each row are then plain lane-wise operations over the keys, with no horizontal step.

constexpr int kKeyBlock = 64;

template <class V> struct TileBuffers {
    std::vector<float> storage;
    float *queries, *keys, *values, *scores, *out, *maxima, *sums, *corrections, *visible;

    void size(int headDim) {
        constexpr int rows = 2 * V::kLanes;
        const std::size_t d = static_cast<std::size_t>(headDim);
        const std::size_t need = d * rows + 2 * kKeyBlock * d +
                                 static_cast<std::size_t>(kKeyBlock) * rows + rows * d + 4 * rows;
        if (storage.size() < need) storage.resize(need);
        float* p = storage.data();
        queries = p, p += d * rows; // [headDim][rows], pre-scaled
        keys = p, p += kKeyBlock * d;
        values = p, p += kKeyBlock * d;
        scores = p, p += static_cast<std::size_t>(kKeyBlock) * rows; // [key][row]
        out = p, p += rows * d;                                      // [row][headDim]
        maxima = p, p += rows;
        sums = p, p += rows;
        corrections = p, p += rows;
        visible = p;
    }
};

// scores[key][row] for keys [0, keyCount) of the block, keyCount rounded up to Keys.
template <class V> void scoreBlock(const TileBuffers<V>& b, int keyCount, int headDim) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
    constexpr int rows = 2 * W;
    constexpr int Keys = V::kAccumulators / 2;
    for (int k0 = 0; k0 < keyCount; k0 += Keys) {
        F acc[Keys][2];
        for (int k = 0; k < Keys; ++k)
            acc[k][0] = acc[k][1] = V::zero();
        const float* key = b.keys + static_cast<std::size_t>(k0) * headDim;
        for (int d = 0; d < headDim; ++d) {
            const F q0 = V::load(b.queries + static_cast<std::size_t>(d) * rows);
            const F q1 = V::load(b.queries + static_cast<std::size_t>(d) * rows + W);
            for (int k = 0; k < Keys; ++k) {
                const F kd = V::set1(key[static_cast<std::size_t>(k) * headDim + d]);
                acc[k][0] = V::fmadd(kd, q0, acc[k][0]);
                acc[k][1] = V::fmadd(kd, q1, acc[k][1]);
            }
        }
        for (int k = 0; k < Keys; ++k) {
            V::store(b.scores + static_cast<std::size_t>(k0 + k) * rows, acc[k][0]);
            V::store(b.scores + static_cast<std::size_t>(k0 + k) * rows + W, acc[k][1]);
        }
    }
}

// The online softmax over one block: masks what a row may not see, raises the running maximum,
// turns the scores into weights relative to it and rescales the running sum.
template <class V> void softmaxBlock(const TileBuffers<V>& b, int keyCount, int firstKey) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
    constexpr int rows = 2 * W;
    for (int half = 0; half < 2; ++half) {
        const int lane0 = half * W;
        const F visible = V::load(b.visible + lane0);
        const F previous = V::load(b.maxima + lane0);
        F highest = previous;
        for (int k = 0; k < keyCount; ++k) {
            float* s = b.scores + static_cast<std::size_t>(k) * rows + lane0;
            const F masked = V::keepVisible(V::load(s), visible, firstKey + k);
            V::store(s, masked);
            highest = V::max(highest, masked);
        }
        F total = V::zero();
        for (int k = 0; k < keyCount; ++k) {
            float* s = b.scores + static_cast<std::size_t>(k) * rows + lane0;
            const F weight = V::exp(V::sub(V::load(s), highest));
            V::store(s, weight);
            total = V::add(total, weight);
        }
        // A row's first block always shows it position 0, so `highest` is finite from then on and
        // the correction of an empty start is exp(−inf) = 0.
        const F correction = V::exp(V::sub(previous, highest));
        V::store(b.corrections + lane0, correction);
        V::store(b.sums + lane0, V::fmadd(V::load(b.sums + lane0), correction, total));
        V::store(b.maxima + lane0, highest);
    }
}

// out[row] = out[row] · correction[row] + Σ_key weight[key][row] · value[key], Rows rows by
// Vectors vectors of the head at a time.
template <class V, int Vectors>
void accumulateValues(const TileBuffers<V>& b, int rowCount, int keyCount, int headDim) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
    constexpr int rows = 2 * W;
    constexpr int Rows = V::kAccumulators / Vectors;
    static_assert(rows % Rows == 0);
    for (int r0 = 0; r0 < rowCount; r0 += Rows) {
        for (int d0 = 0; d0 < headDim; d0 += Vectors * W) {
            F acc[Rows][Vectors];
            for (int r = 0; r < Rows; ++r) {
                const F c = V::set1(b.corrections[r0 + r]);
                const float* o = b.out + static_cast<std::size_t>(r0 + r) * headDim + d0;
                for (int v = 0; v < Vectors; ++v)
                    acc[r][v] = V::mul(V::load(o + v * W), c);
            }
            for (int k = 0; k < keyCount; ++k) {
                const float* value = b.values + static_cast<std::size_t>(k) * headDim + d0;
                F x[Vectors];
                for (int v = 0; v < Vectors; ++v)
                    x[v] = V::load(value + v * W);
                const float* weight = b.scores + static_cast<std::size_t>(k) * rows + r0;
                for (int r = 0; r < Rows; ++r) {
                    const F w = V::set1(weight[r]);
                    for (int v = 0; v < Vectors; ++v)
                        acc[r][v] = V::fmadd(w, x[v], acc[r][v]);
                }
            }
            for (int r = 0; r < Rows; ++r) {
                float* o = b.out + static_cast<std::size_t>(r0 + r) * headDim + d0;
                for (int v = 0; v < Vectors; ++v)
                    V::store(o + v * W, acc[r][v]);
            }
        }
    }
}

// Rows of `count` keys from position `first` of a kv head's cache, as floats.
template <class V>
void widenRows(const std::uint16_t* halves, int first, int count, int headDim, float* out) {
    constexpr int W = V::kLanes;
    const std::size_t n = static_cast<std::size_t>(count) * headDim;
    const std::uint16_t* in = halves + static_cast<std::size_t>(first) * headDim;
    for (std::size_t i = 0; i < n; i += W)
        V::store(out + i, V::widen(in + i));
}

template <class V> void attendTile(const AttentionTile& t) {
    constexpr int W = V::kLanes;
    constexpr int rows = 2 * W;
    constexpr int Keys = V::kAccumulators / 2;
    static_assert(kKeyBlock % Keys == 0);
    thread_local TileBuffers<V> b;
    const int d = t.headDim;
    b.size(d);
    const int rowCount = (t.tokenEnd - t.tokenBegin) * t.group;
    auto queryRow = [&](int r) {
        const int token = t.tokenBegin + r / t.group;
        const int head = t.firstHead + r % t.group;
        return (static_cast<std::size_t>(token) * t.heads + head) * d;
    };

    // Queries transposed and scaled; padding rows are zero and see position 0 only.
    for (int r = 0; r < rows; ++r) {
        const float* q = r < rowCount ? t.q + queryRow(r) : nullptr;
        for (int i = 0; i < d; ++i)
            b.queries[static_cast<std::size_t>(i) * rows + r] = q ? q[i] * t.scale : 0.0f;
        b.visible[r] =
            r < rowCount ? static_cast<float>(t.offset + t.tokenBegin + r / t.group + 1) : 1.0f;
        b.maxima[r] = -INFINITY;
        b.sums[r] = 0;
    }
    std::fill(b.out, b.out + static_cast<std::size_t>(rows) * d, 0.0f);

    const int vectors = d / W;
    const int keyEnd = t.offset + t.tokenEnd;
    for (int first = 0; first < keyEnd; first += kKeyBlock) {
        const int count = std::min(kKeyBlock, keyEnd - first);
        const int rounded = (count + Keys - 1) / Keys * Keys;
        widenRows<V>(t.keys, first, count, d, b.keys);
        std::fill(b.keys + static_cast<std::size_t>(count) * d,
                  b.keys + static_cast<std::size_t>(rounded) * d, 0.0f);
        widenRows<V>(t.values, first, count, d, b.values);
        scoreBlock<V>(b, rounded, d);
        softmaxBlock<V>(b, count, first);
        if (vectors % 8 == 0 && V::kMaxValueVectors >= 8) {
            accumulateValues<V, 8>(b, rowCount, count, d);
        } else if (vectors % 4 == 0 && V::kMaxValueVectors >= 4) {
            accumulateValues<V, 4>(b, rowCount, count, d);
        } else if (vectors % 2 == 0) {
            accumulateValues<V, 2>(b, rowCount, count, d);
        } else {
            accumulateValues<V, 1>(b, rowCount, count, d);
        }
    }

    for (int r = 0; r < rowCount; ++r) {
        const float inverse = 1.0f / b.sums[r];
        const float* o = b.out + static_cast<std::size_t>(r) * d;
        float* out = t.out + queryRow(r);
        for (int i = 0; i < d; ++i)
            out[i] = o[i] * inverse;
    }
}
