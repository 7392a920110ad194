-- Uploads one file of SIZE bytes (default 1 MiB) to ORDER's attachments.
local size = tonumber(os.getenv("SIZE") or "1048576")
local order = os.getenv("ORDER") or "1"
local boundary = "----tarnwickBench"
local body = "--" .. boundary .. "\r\n" ..
  "Content-Disposition: form-data; name=\"file\"; filename=\"bench.bin\"\r\n" ..
  "Content-Type: application/octet-stream\r\n\r\n" ..
  string.rep("x", size) .. "\r\n--" .. boundary .. "--\r\n"
wrk.method = "POST"
wrk.path = "/orders/" .. order .. "/attachments"
wrk.body = body
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.headers["Cookie"] = "id=" .. os.getenv("COOKIE")
