// The blocked attention of one tile, written once over a vector type V and included, inside an
// anonymous namespace, by AttentionTile_avx2.cpp and AttentionTile_avx512.cpp (each instance is
// private to its file, so the linker cannot hand one CPU the other's code).
//
// V provides kLanes, kAccumulators, the type F, load, store, set1, zero, add, mul, max, fmadd,
// exp (0 for −inf), hmax and hsum (in a fixed order), keepBelow(s, lane0, limit) (−inf in the
// lanes whose key lane0 + i is not below limit) and transpose(halves, stride, rows, out, ldo)
// (a kLanes × kLanes tile of half floats as floats, transposed; rows past `rows` are zero).
//
// Keys sit in the lanes: a block of 4·kLanes keys is transposed once, then each query row's
// scores come from broadcasts of its elements against key vectors. Every row is computed alone,
// by the same operations in the same order whichever tile holds it, so a token attended in a
// prompt gets bit for bit what it gets attended alone in a decode step.

template <class V> constexpr int kKeyBlock = 4 * V::kLanes;

template <class V> struct TileBuffers {
    std::vector<float> storage;
    float *queries, *keys, *values, *scores, *out, *maxima, *sums, *corrections;

    void size(int rowCount, int headDim) {
        constexpr std::size_t block = kKeyBlock<V>;
        const std::size_t d = static_cast<std::size_t>(headDim);
        const std::size_t r = static_cast<std::size_t>(rowCount);
        const std::size_t need = 2 * r * d + 2 * block * d + r * block + 3 * r;
        if (storage.size() < need) storage.resize(need);
        float* p = storage.data();
        queries = p, p += r * d;    // [row][headDim], scaled
        keys = p, p += block * d;   // [headDim][key], transposed
        values = p, p += block * d; // [key][headDim]
        scores = p, p += r * block; // [row][key]
        out = p, p += r * d;
        maxima = p, p += r;
        sums = p, p += r;
        corrections = p;
    }
};

// scores[row][key] for rows [r0, r0 + Rows): each score is one chain of multiply-adds over the
// head's elements in order.
template <class V, int Rows> void scoreRows(const TileBuffers<V>& b, int r0, int headDim) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
    constexpr int block = kKeyBlock<V>;
    F acc[Rows][4];
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < 4; ++v)
            acc[r][v] = V::zero();
    const float* q = b.queries + static_cast<std::size_t>(r0) * headDim;
    for (int d = 0; d < headDim; ++d) {
        const float* key = b.keys + static_cast<std::size_t>(d) * block;
        const F k0 = V::load(key), k1 = V::load(key + W), k2 = V::load(key + 2 * W),
                k3 = V::load(key + 3 * W);
        for (int r = 0; r < Rows; ++r) {
            const F qd = V::set1(q[static_cast<std::size_t>(r) * headDim + d]);
            acc[r][0] = V::fmadd(k0, qd, acc[r][0]);
            acc[r][1] = V::fmadd(k1, qd, acc[r][1]);
            acc[r][2] = V::fmadd(k2, qd, acc[r][2]);
            acc[r][3] = V::fmadd(k3, qd, acc[r][3]);
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < 4; ++v)
            V::store(b.scores + static_cast<std::size_t>(r0 + r) * block + v * W, acc[r][v]);
}

// The online softmax of row r over one block whose first `limit` keys it may see (limit > 0):
// masks the rest, raises the running maximum, turns scores into weights relative to it and
// rescales the running sum.
template <class V> void softmaxRow(const TileBuffers<V>& b, int r, int limit) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
    float* s = b.scores + static_cast<std::size_t>(r) * kKeyBlock<V>;
    F x[4];
    for (int v = 0; v < 4; ++v)
        x[v] = limit >= kKeyBlock<V> ? V::load(s + v * W)
                                     : V::keepBelow(V::load(s + v * W), v * W, limit);
    const float previous = b.maxima[r];
    const float highest =
        std::max(previous, V::hmax(V::max(V::max(x[0], x[1]), V::max(x[2], x[3]))));
    const F top = V::set1(highest);
    F total = V::zero();
    for (int v = 0; v < 4; ++v) {
        x[v] = V::exp(V::sub(x[v], top));
        V::store(s + v * W, x[v]);
        total = V::add(total, x[v]);
    }
    // A row's first block always shows it position 0, so `highest` is finite from then on and
    // the correction of the empty start is exp(−inf) = 0. An unchanged maximum needs none (the
    // exponential of 0 is exactly 1).
    const float correction =
        highest == previous ? 1.0f : V::first(V::exp(V::set1(previous - highest)));
    b.corrections[r] = correction;
    b.sums[r] = b.sums[r] * correction + V::hsum(total);
    b.maxima[r] = highest;
}

// out[row] = out[row] · correction + Σ_key weight · value[key] for rows [r0, r0 + Rows), the
// head in runs of Vectors vectors; keys [0, keyCount) of the block.
template <class V, int Rows, int Vectors>
void accumulateRows(const TileBuffers<V>& b, int r0, int keyCount, int headDim) {
    using F = typename V::F;
    constexpr int W = V::kLanes;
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
            for (int v = 0; v < Vectors; ++v) {
                x[v] = V::load(value + v * W);
                // Held in a register: folded into each row's multiply-add instead, the loads
                // (one per row and vector) would outnumber what the load ports take per cycle.
                asm("" : "+v"(x[v]));
            }
            for (int r = 0; r < Rows; ++r) {
                const F w = V::set1(b.scores[static_cast<std::size_t>(r0 + r) * kKeyBlock<V> + k]);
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

// Rows [begin, end) through accumulateRows, as many at once as the accumulators allow.
template <class V, int Vectors>
void accumulateRange(const TileBuffers<V>& b, int begin, int end, int keyCount, int headDim) {
    constexpr int Rows = V::kAccumulators / Vectors;
    int r = begin;
    for (; r + Rows <= end; r += Rows)
        accumulateRows<V, Rows, Vectors>(b, r, keyCount, headDim);
    for (; r < end; ++r)
        accumulateRows<V, 1, Vectors>(b, r, keyCount, headDim);
}

template <class V> void attendTile(const AttentionTile& t) {
    constexpr int W = V::kLanes;
    constexpr int block = kKeyBlock<V>;
    constexpr int Rows = V::kAccumulators / 4;
    thread_local TileBuffers<V> b;
    const int d = t.headDim;
    const int rowCount = (t.tokenEnd - t.tokenBegin) * t.group;
    b.size(rowCount, d);
    auto queryRow = [&](int r) {
        const int token = t.tokenBegin + r / t.group;
        const int head = t.firstHead + r % t.group;
        return (static_cast<std::size_t>(token) * t.heads + head) * d;
    };
    // Positions row r may see: [0, visible(r)).
    auto visible = [&](int r) { return t.offset + t.tokenBegin + r / t.group + 1; };

    for (int r = 0; r < rowCount; ++r) {
        const float* q = t.q + queryRow(r);
        float* scaled = b.queries + static_cast<std::size_t>(r) * d;
        for (int i = 0; i < d; ++i)
            scaled[i] = q[i] * t.scale;
        b.maxima[r] = -INFINITY;
        b.sums[r] = 0;
    }
    std::fill(b.out, b.out + static_cast<std::size_t>(rowCount) * d, 0.0f);

    const int vectors = d / W;
    const int keyEnd = t.offset + t.tokenEnd;
    for (int first = 0; first < keyEnd; first += block) {
        const int count = std::min(block, keyEnd - first);
        const std::uint16_t* keys = t.keys + static_cast<std::size_t>(first) * d;
        for (int k0 = 0; k0 < block; k0 += W)
            for (int d0 = 0; d0 < d; d0 += W)
                V::transpose(keys + static_cast<std::size_t>(k0) * d + d0, d, count - k0,
                             b.keys + static_cast<std::size_t>(d0) * block + k0, block);
        const std::uint16_t* values = t.values + static_cast<std::size_t>(first) * d;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count) * d; i += W)
            V::store(b.values + i, V::widen(values + i));

        // Rows are in token order, so those that see any key of this block are a suffix.
        int seeing = 0;
        while (seeing < rowCount && visible(seeing) <= first)
            ++seeing;
        int r = seeing;
        for (; r + Rows <= rowCount; r += Rows)
            scoreRows<V, Rows>(b, r, d);
        for (; r < rowCount; ++r)
            scoreRows<V, 1>(b, r, d);
        for (r = seeing; r < rowCount; ++r)
            softmaxRow<V>(b, r, visible(r) - first);
        // Four vectors of the head at a time (AVX-512: four rows each): fewer loads of the value
        // rows per multiply-add than eight vectors of two rows, measured 4 % faster at 2048 tokens.
        if (vectors % 4 == 0) {
            accumulateRange<V, 4>(b, seeing, rowCount, count, d);
        } else if (vectors % 2 == 0) {
            accumulateRange<V, 2>(b, seeing, rowCount, count, d);
        } else {
            accumulateRange<V, 1>(b, seeing, rowCount, count, d);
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
