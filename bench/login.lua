-- Posts the sign-in form of the seeded administrator.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "email=" .. (os.getenv("EMAIL") or "admin%40example.com") .. "&password=" .. (os.getenv("PASSWORD") or "admin-password")
