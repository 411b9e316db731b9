// Tasks run one at a time in the order queued; a failed task does not stop the next.
export function createSerialQueue() {
  let tail = Promise.resolve();
  let size = 0;
  const settled = () => {
    size -= 1;
  };
  return {
    // Answers the task's own promise (rejected when the task rejects).
    run(task) {
      size += 1;
      const result = tail.then(() => task());
      tail = result.then(settled, settled);
      return result;
    },
    // Tasks queued plus the one running.
    size: () => size,
    // Resolves once every task queued so far has settled; never rejects.
    idle: () => tail,
  };
}
