-- Sends the session cookie given in the COOKIE environment variable.
local cookie = os.getenv("COOKIE")
wrk.headers["Cookie"] = "id=" .. cookie
