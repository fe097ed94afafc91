#pragma once
// A started job as its starter holds it, apart from the owner that runs it so
// that state holding a handle does not bring in threads and locks: cancelling
// it, or dropping the handle, cancels the job. An empty handle (a job that
// never started) does nothing.

namespace base {

class CancelToken;

class [[nodiscard]] JobHandle {
public:
  JobHandle() noexcept = default;
  explicit JobHandle(const CancelToken& token) noexcept;
  JobHandle(JobHandle&& other) noexcept;
  // Cancels the job held so far.
  JobHandle& operator=(JobHandle&& other) noexcept;
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;
  ~JobHandle();

  // Whether a job was started.
  explicit operator bool() const noexcept { return held_; }
  void cancel() const;
  // Lets the job run to its end without the handle; its scope and the owner still stop it.
  void release() noexcept;

private:
  [[nodiscard]] CancelToken& token() const noexcept;
  // The job's token, kept in place: a token is one shared pointer.
  alignas(void*) mutable unsigned char token_[2 * sizeof(void*)]{};
  bool held_ = false;
};

}  // namespace base
