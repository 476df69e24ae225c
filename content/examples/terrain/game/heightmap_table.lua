-- The table Scene.deserialize reads a terrain from, written from Lua:
--   Scene.deserialize(scene, {heightmap = heightmap_table.make(17, 17, 0, 0, height_of)})
-- width x height samples, 32 world units apart, centred on (offset_x, offset_z);
-- height_of(i, j) gives the height of sample i (along x) of row j (along z).
-- The engine reads the heights as little-endian 32-bit floats, row after row,
-- in base64 text; Lua has neither, so this file packs them.
heightmap_table = {}

-- The four bytes of a number as a little-endian IEEE 754 single.
function heightmap_table.float32(x)
    if x ~= x then return string.char(0, 0, 192, 127) end -- not a number
    local sign = 0
    if x < 0 or 1 / x < 0 then sign, x = 128, -x end
    local mantissa, exponent = 0, 0
    if x == math.huge then
        exponent = 255
    elseif x ~= 0 then
        local m, e = math.frexp(x) -- x = m * 2^e, 0.5 <= m < 1
        exponent = e + 126
        if exponent <= 0 then -- too small for the normal form
            mantissa = math.floor(x / 2 ^ -149 + 0.5)
            exponent = 0
        else
            mantissa = math.floor((m * 2 - 1) * 2 ^ 23 + 0.5)
            if mantissa == 2 ^ 23 then mantissa, exponent = 0, exponent + 1 end
            if exponent >= 255 then mantissa, exponent = 0, 255 end -- too large: infinity
        end
    end
    return string.char(mantissa % 256, math.floor(mantissa / 256) % 256,
                       math.floor(mantissa / 65536) + (exponent % 2) * 128, sign + math.floor(exponent / 2))
end

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

-- Bytes as base64 text.
function heightmap_table.base64(bytes)
    local out = {}
    for i = 1, #bytes, 3 do
        local a, b, c = bytes:byte(i, i + 2)
        local n = a * 65536 + (b or 0) * 256 + (c or 0)
        local chars = {}
        for k = 1, 4 do
            local index = math.floor(n / 64 ^ (4 - k)) % 64
            chars[k] = alphabet:sub(index + 1, index + 1)
        end
        if not b then chars[3] = "=" end
        if not c then chars[4] = "=" end
        out[#out + 1] = table.concat(chars)
    end
    return table.concat(out)
end

function heightmap_table.make(width, height, offset_x, offset_z, height_of)
    local bytes = {}
    for j = 0, height - 1 do
        for i = 0, width - 1 do
            bytes[#bytes + 1] = heightmap_table.float32(height_of(i, j))
        end
    end
    return {width = width, height = height, offset = {offset_x, 0, offset_z},
            data = heightmap_table.base64(table.concat(bytes))}
end
